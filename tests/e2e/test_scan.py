#!/usr/bin/python3
"""The device scan on fake /dev/ttyUSBn and /dev/ttyACMn nodes."""
from harness import main
cases = {}
if __name__ == "__main__":
    raise SystemExit(main(cases))
