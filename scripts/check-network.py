#!/usr/bin/env python3
"""Fails when the helper's code talks HTTP other than through its one client (src/platform/http).

Qt's network access manager has no body limit and its own redirect rules, so no source outside the
client may use it or its requests and replies. Comments and string literals don't count. Run from
anywhere:
    scripts/check-network.py [source-root]
"""
import os
import re
import sys

ROOTS = ("src", "app")
CLIENT = os.path.join("src", "platform", "http")
FORBIDDEN = re.compile(r"\b(QNetworkAccessManager|QNetworkReply|QNetworkRequest|QRestAccessManager|QRestReply)\b")
TOKEN = re.compile(r'//[^\n]*|/\*.*?\*/|R"(?P<delim>[^(\s]*)\(.*?\)(?P=delim)"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])+\'', re.S)
EXTENSIONS = (".h", ".hpp", ".cpp", ".cc")


def strip(text):
    """The code without comments, and string literals emptied; line breaks kept for line numbers."""
    return TOKEN.sub(lambda m: "\n" * m.group(0).count("\n"), text)


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    found = []
    for top in ROOTS:
        for folder, _, names in os.walk(os.path.join(root, top)):
            rel_folder = os.path.relpath(folder, root)
            if rel_folder == CLIENT or rel_folder.startswith(CLIENT + os.sep):
                continue
            for name in sorted(names):
                if not name.endswith(EXTENSIONS):
                    continue
                path = os.path.join(folder, name)
                try:
                    with open(path, encoding="utf-8") as f:
                        code = strip(f.read())
                except (OSError, UnicodeDecodeError) as e:
                    found.append(f"{os.path.relpath(path, root)}: unreadable: {e}")
                    continue
                for number, line in enumerate(code.split("\n"), 1):
                    for match in FORBIDDEN.finditer(line):
                        found.append(f"{os.path.relpath(path, root)}:{number}: {match.group(1)}")
    if found:
        print("HTTP outside the one client (use platform::http::HttpClient):")
        for line in found:
            print("  " + line)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
