#!/usr/bin/env python3
"""Writes flowbus's manual page from its own --help texts, so the two never differ.

usage: manpage.py FLOWBUS OUTPUT VERSION
"""
import subprocess
import sys

COMMANDS = ["ports", "search", "read", "set-address", "watch"]

EXAMPLES = r"""
.nf
flowbus search \-\-range 0\-20 \-\-port /dev/ttyUSB0
flowbus read 1 5 10\-12 \-\-format csv > readings.csv
flowbus set\-address 1 5
flowbus watch 1\-4 \-\-every 10m \-\-csv /var/lib/flowbus/site1.csv \e
    \-\-mqtt mqtt://broker.local:1883 \-\-topic site1/bus1
.fi
"""


def help_text(program, *args):
    return subprocess.run([program, *args, "--help"], check=True, capture_output=True, text=True).stdout


def roff(text):
    lines = []
    for line in text.rstrip().splitlines():
        line = line.replace("\\", "\\e").replace("-", "\\-")
        if line.startswith((".", "'")):
            line = "\\&" + line
        lines.append(line)
    return ".nf\n" + "\n".join(lines) + "\n.fi\n"


def main():
    program, output, version = sys.argv[1:4]
    page = [f'.TH FLOWBUS 1 "" "flowbus {version}" "User Commands"',
            ".SH NAME", "flowbus \\- read flow meters on an RS\\-485 bus from the command line",
            ".SH SYNOPSIS", ".B flowbus", "\\fICOMMAND\\fR [\\fIOPTIONS\\fR] [\\fIARGUMENTS\\fR]",
            ".SH DESCRIPTION", roff(help_text(program))]
    for command in COMMANDS:
        page += [f".SH COMMAND: {command.upper()}", roff(help_text(program, command))]
    page += [".SH EXAMPLES", EXAMPLES,
             ".SH ENVIRONMENT",
             ".TP", "\\fBCOMPORT_COM1\\fR, \\fBCOMPORT_COM2\\fR",
             "The device that COM1 or COM2 stands for, over the stored choice.",
             ".TP", "\\fBFLOWBUS_MQTT_USERNAME\\fR, \\fBFLOWBUS_MQTT_PASSWORD\\fR",
             "The broker's user name and password for \\fBwatch \\-\\-mqtt\\fR.",
             ".TP", "\\fBCREDENTIALS_DIRECTORY\\fR",
             "Set by systemd for a unit that loads credentials. A file there with the base "
             "name of the \\fB\\-\\-mqtt\\-credentials\\fR or \\fB\\-\\-mqtt\\-key\\fR file "
             "(\\fIsite1.credentials\\fR for \\fI/etc/flowbus/site1.credentials\\fR) is read in its place, "
             "so the file in /etc/flowbus may stay readable by root alone; an empty one, or one holding just "
             "\\(lq\\-\\(rq, stands for none. "
             "\\fBflowbus\\-watch@NAME\\fR hands over /etc/flowbus/NAME.credentials and NAME.key.",
             ".TP", "\\fBJOURNAL_STREAM\\fR",
             "When it names standard error, each note starts with its priority for the journal "
             "(<3> error, <4> warning, <6> info)."]
    with open(output, "w", encoding="utf-8") as out:
        out.write("\n".join(page) + "\n")


if __name__ == "__main__":
    main()
