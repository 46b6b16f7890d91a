#pragma once
// TLS towards one broker: its certificate must come from a trusted CA (the
// system's, or those of a file) and name the host the user wrote; a client
// certificate when the broker wants one. What went wrong in a handshake is
// kept, in plain words, for the one note about it.

#include <memory>
#include <mutex>
#include <string>

#include "flowbus/Arguments.h"

struct evp_pkey_st;
struct ssl_ctx_st;
struct ssl_st;
struct x509_st;

namespace flowbus::mqtt {

struct TlsFiles {
  std::string caFile;             // empty: the system's CA store
  std::string certFile, keyFile;  // both or neither
};

class TlsContext {
 public:
  // The context, or why the files cannot be used.
  static Parsed<std::shared_ptr<TlsContext>> Make(const TlsFiles& files, const std::string& host);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  ssl_ctx_st* Get() const { return ctx_; }

  // Why the last handshake failed, and forgets it; empty when nothing was seen.
  std::string TakeFailure();

 private:
  TlsContext(ssl_ctx_st* ctx, std::string host) : ctx_(ctx), host_(std::move(host)) {}
  static void OnInfo(const ssl_st* ssl, int where, int value);
  static int OnCertificateAsked(ssl_st* ssl, x509_st** certificate, evp_pkey_st** key);
  void SetFailure(std::string why);

  ssl_ctx_st* ctx_;
  const std::string host_;
  std::mutex mutex_;  // guards failure_: the handshake runs in the client's thread
  std::string failure_;
};

}  // namespace flowbus::mqtt
