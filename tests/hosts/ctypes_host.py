#!/usr/bin/python3
"""A 64-bit CPython program that loads pilote8.so or pilote16.so with ctypes,
as a teacher's script does, and speaks pilote_host's line protocol
(tests/host/README.md): after the load, one call per line of standard input,
each answered at once.

    ctypes_host.py [--lines] [--times] [--fds] LIBRARY

Each export's types come from exports/exports.def. Off i386 there is one C
calling convention, so the stdcall and cdecl forms are both called through
CDLL. A text comes back as c_void_p: the default restype, int, keeps only the
low 32 bits of a 64-bit address. pilote16's texts are UTF-16 units, not
c_wchar_p's 4-byte ones.

Status: 0 when every call ran, 1 when the library cannot be loaded or lacks
an export, 2 for a bad command line.
"""

import ctypes
import os
import re
import stat
import sys
import time

import export_rows

C_TYPES = {"int32_t": ctypes.c_int32, "double": ctypes.c_double, "text_result": ctypes.c_void_p}


def text_of(address, width):
    """The text at address, decoded, and its units."""
    if width == 16:
        units = ctypes.cast(address, ctypes.POINTER(ctypes.c_uint16))
        count = 0
        while units[count]:
            count += 1
        return ctypes.string_at(address, 2 * count).decode("utf-16-le", errors="replace"), units[:count]
    raw = ctypes.string_at(address)
    return raw.decode("iso8859-15"), list(raw)


def show(kind, value, width):
    if kind == "int32_t":
        return "int32 %d" % value
    if kind == "double":
        return "double %r" % value
    if value is None:
        return "text null"
    readable, units = text_of(value, width)
    escaped = "".join("\\" + c if c in '"\\' else "\\x%02X" % ord(c) if ord(c) < 0x20 or c == "\x7f" else c
                      for c in readable)
    digits = "%04X" if width == 16 else "%02X"
    return 'text "%s" units%s' % (escaped, "".join(" " + digits % u for u in units))


def argument(kind, text):
    if kind == "double":
        return float(text)
    value = int(text)
    if not -2**31 <= value < 2**31:
        raise ValueError("not an int32: " + text)
    return value


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def say_devices():
    """The character devices the process holds beyond its standard streams."""
    held = []
    for fd in sorted(int(name) for name in os.listdir("/proc/self/fd")):
        try:
            if fd >= 3 and stat.S_ISCHR(os.fstat(fd).st_mode):
                held.append(os.readlink("/proc/self/fd/%d" % fd))
        except OSError:
            pass
    say(" ".join(["fds"] + held))


def main(argv):
    options = set()
    while argv and argv[0].startswith("--"):
        if argv[0] not in ("--lines", "--times", "--fds"):
            print("ctypes_host: unknown option %s" % argv[0], file=sys.stderr)
            return 2
        options.add(argv.pop(0))
    if len(argv) != 1 or not re.search(r"(8|16)\.so$", argv[0]):
        print("usage: ctypes_host.py [--lines] [--times] [--fds] LIBRARY (named ...8.so or ...16.so)",
              file=sys.stderr)
        return 2
    path = argv[0] if "/" in argv[0] else "./" + argv[0]
    width = 16 if path.endswith("16.so") else 8
    table = {row.symbol: (row.result, row.parameters) for row in export_rows.rows()}

    started = time.monotonic()
    try:
        library = ctypes.CDLL(path)
    except OSError as error:
        print("ctypes_host: %s" % error, file=sys.stderr)
        return 1
    say("load %s %d ms" % (path, round((time.monotonic() - started) * 1000)))
    if "--fds" in options:
        say_devices()
    for line in sys.stdin if "--lines" in options else []:
        words = line.split()
        if not words:
            continue
        if words[0] not in table:
            say("error unknown export: " + words[0])
            continue
        result, parameters = table[words[0]]
        if len(words) - 1 != len(parameters):
            say("error %s takes %d argument(s)" % (words[0], len(parameters)))
            continue
        try:
            args = [argument(kind, text) for kind, text in zip(parameters, words[1:])]
        except ValueError as error:
            say("error %s: %s" % (words[0], error))
            continue
        try:
            function = getattr(library, words[0])
        except AttributeError:
            print("ctypes_host: %s does not export %s" % (path, words[0]), file=sys.stderr)
            return 1
        function.restype = C_TYPES[result]
        function.argtypes = [C_TYPES[kind] for kind in parameters]
        called = time.monotonic()
        answer = "%s -> %s" % (" ".join(words), show(result, function(*args), width))
        if "--times" in options:
            answer += " (%d ms)" % round((time.monotonic() - called) * 1000)
        say(answer)
    handle = library._handle
    del library
    ctypes.CDLL(None).dlclose(ctypes.c_void_p(handle))
    say("unload " + path)
    if "--fds" in options:
        say_devices()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
