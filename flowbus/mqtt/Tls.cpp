#include "flowbus/mqtt/Tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <optional>
#include <utility>

#include "flowbus/mqtt/MqttSettings.h"
#include "flowbus/os/Secrets.h"

namespace flowbus::mqtt {
namespace {

constexpr const char* kWantsCertificate =
    "the broker wants a client certificate (--mqtt-cert and --mqtt-key)";

// ERR_get_error takes the oldest queued error; the rest of the queue is cleared so it cannot
// colour a later message.
std::string OpenSslError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  const char* reason = code ? ERR_reason_error_string(code) : nullptr;
  return reason ? reason : "not usable";
}

// A host with a colon is an IPv6 address and one of only digits and dots an IPv4 address; these
// are matched as IP addresses and get no server name.
bool IsAddress(const std::string& host) {
  return host.find(':') != std::string::npos || host.find_first_not_of("0123456789.") == std::string::npos;
}

std::optional<std::string> Unreadable(const std::string& what, const std::string& path) {
  if (path.empty()) return std::nullopt;
  const auto cause = os::CheckReadable(path);
  if (!cause) return std::nullopt;
  return "cannot read the " + what + " '" + path + "': " + cause->why;
}

// An encrypted key would make the library ask on the terminal; flowbus runs unattended.
int NoPassphrase(char*, int, int, void*) { return 0; }

// Maps the verification result to a cause; the missing-issuer and self-signed cases all read as an
// unknown CA.
std::string WhyNotTrusted(long verifyResult, const std::string& host) {
  switch (verifyResult) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return "the broker's certificate is not made out to " + host + " (name mismatch)";
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "the broker's certificate has expired";
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "the broker's certificate is not valid yet (is this machine's clock right?)";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return "the broker's certificate comes from an unknown CA";
    default:
      return std::string("the broker's certificate was not accepted: ") +
             X509_verify_cert_error_string(verifyResult);
  }
}

}  // namespace

Parsed<std::shared_ptr<TlsContext>> TlsContext::Make(const TlsFiles& files, const std::string& host) {
  // Readability is checked before OpenSSL sees the files, so the message names the file and the
  // system's reason.
  if (auto why = Unreadable("CA file", files.caFile)) return *why;
  if (auto why = Unreadable("client certificate", files.certFile)) return *why;
  // The key may be systemd's copy; the later messages name the file the user gave.
  const os::SecretFile key = os::SecretPath(files.keyFile);
  if (auto cause = key.path.empty() ? std::nullopt : os::CheckReadable(key.path))
    return UnreadableSecret("private key", key.handedOver ? key.path : files.keyFile, *cause);
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return "cannot set up TLS: " + OpenSslError();
  // Owned from here on: every later return frees ctx through the destructor.
  std::shared_ptr<TlsContext> context(new TlsContext(ctx, host));
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // With SSL_VERIFY_PEER a broker certificate that fails verification ends the handshake.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_default_passwd_cb(ctx, &NoPassphrase);
  if (files.caFile.empty()) {
    if (SSL_CTX_set_default_verify_paths(ctx) != 1)
      return "cannot read the system's CA certificates: " + OpenSslError();
  } else if (SSL_CTX_load_verify_locations(ctx, files.caFile.c_str(), nullptr) != 1) {
    return "cannot use the CA certificates in '" + files.caFile + "': " + OpenSslError();
  }
  if (!files.certFile.empty()) {
    if (SSL_CTX_use_certificate_chain_file(ctx, files.certFile.c_str()) != 1)
      return "cannot use the client certificate in '" + files.certFile + "': " + OpenSslError();
    const auto mismatch = "the private key in '" + files.keyFile +
                          "' does not belong to the certificate in '" + files.certFile + "'";
    if (SSL_CTX_use_PrivateKey_file(ctx, key.path.c_str(), SSL_FILETYPE_PEM) != 1) {
      // A key that loads but does not match the certificate is reported as a mismatch, not as an
      // unusable key.
      if (ERR_GET_REASON(ERR_peek_error()) == X509_R_KEY_VALUES_MISMATCH) {
        ERR_clear_error();
        return mismatch;
      }
      return "cannot use the private key in '" + files.keyFile +
             "' (it must be PEM, not encrypted): " + OpenSslError();
    }
    if (SSL_CTX_check_private_key(ctx) != 1) return mismatch;
  } else {
    // Without a certificate of its own, the client records that it needs --mqtt-cert and
    // --mqtt-key when the broker asks for one.
    SSL_CTX_set_client_cert_cb(ctx, &TlsContext::OnCertificateAsked);
  }
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
  // Wildcards match only a whole label: "*.example.org" can match, "b*.example.org" cannot.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // Numeric hosts are matched against the certificate's IP addresses, names against its DNS names.
  const int named = IsAddress(host) ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                                    : X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
  if (named != 1) return "cannot check the broker's certificate against '" + host + "'";
  // This raw pointer stays valid as long as ctx, which the TlsContext itself frees.
  SSL_CTX_set_ex_data(ctx, 0, context.get());
  SSL_CTX_set_info_callback(ctx, &TlsContext::OnInfo);
  return context;
}

TlsContext::~TlsContext() { SSL_CTX_free(ctx_); }

std::string TlsContext::TakeFailure() {
  std::lock_guard lock(mutex_);
  // Taken once, so the next attempt starts with no cause.
  return std::exchange(failure_, {});
}

void TlsContext::SetFailure(std::string why) {
  std::lock_guard lock(mutex_);
  if (failure_.empty()) failure_ = std::move(why);  // the first cause, not what followed from it
}

// The broker asked for a client certificate and there is none to give. Said
// as the cause even when the broker's alert about it is not read: with TLS 1.3
// the broker often resets the connection before the client reads it.
int TlsContext::OnCertificateAsked(SSL* ssl, X509** /*certificate*/, EVP_PKEY** /*key*/) {
  auto* self = static_cast<TlsContext*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), 0));
  if (self) self->SetFailure(kWantsCertificate);
  return 0;  // none: the handshake goes on without one
}

void TlsContext::OnInfo(const SSL* ssl, int where, int value) {
  auto* self = static_cast<TlsContext*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), 0));
  if (!self) return;
  // Set at each handshake start, because each connection gets its own SSL from this context.
  if ((where & SSL_CB_HANDSHAKE_START) && !IsAddress(self->host_)) {
    // The client connects to one numeric address at a time; the broker is told the name.
    SSL_ctrl(const_cast<SSL*>(ssl), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
             const_cast<char*>(self->host_.c_str()));
    return;
  }
  if (!(where & SSL_CB_ALERT)) return;
  // For an alert, the low byte of value is its description and the high byte its level.
  const int alert = value & 0xff;
  if (alert == SSL3_AD_CLOSE_NOTIFY) return;
  // An alert this client sends: a failed verification result explains it; otherwise the message
  // suggests the port does not speak TLS.
  if (where & SSL_CB_WRITE) {
    const long verified = SSL_get_verify_result(ssl);
    if (verified != X509_V_OK)
      self->SetFailure(WhyNotTrusted(verified, self->host_));
    else
      self->SetFailure(std::string("the TLS handshake failed (") + SSL_alert_desc_string_long(value) +
                       "); does the broker speak TLS on this port?");
    return;
  }
  // An alert the broker sent: certificate_required means a missing certificate, the other
  // certificate alerts a refusal of the one given.
  switch (alert) {
    case SSL_AD_CERTIFICATE_REQUIRED:
      self->SetFailure(kWantsCertificate);
      break;
    case SSL3_AD_BAD_CERTIFICATE:
    case SSL_AD_UNKNOWN_CA:
    case SSL3_AD_CERTIFICATE_EXPIRED:
    case SSL3_AD_CERTIFICATE_REVOKED:
    case SSL3_AD_CERTIFICATE_UNKNOWN:
    case SSL3_AD_UNSUPPORTED_CERTIFICATE:
    case SSL_AD_ACCESS_DENIED:
      self->SetFailure(std::string("the broker refused this client's certificate (") +
                       SSL_alert_desc_string_long(value) + ")");
      break;
    default:
      self->SetFailure(std::string("the broker ended the TLS handshake (") +
                       SSL_alert_desc_string_long(value) + ")");
  }
}

}  // namespace flowbus::mqtt
