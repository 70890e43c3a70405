"""The ea(0) exchange through pyserial: write "EA0" CR CR, read to the CR.

Usage: /usr/bin/python3 roundtrip.py DEVICE ITERATIONS
Prints one line: the median round trip in microseconds, reading with
pyserial's read_until, then reading one byte at a time without waiting.
"""
import statistics
import sys
import time

import serial


def median_us(port, iterations, exchange):
    times = []
    for _ in range(iterations):
        start = time.perf_counter_ns()
        answer = exchange(port)
        times.append(time.perf_counter_ns() - start)
        if answer != b"512\r":
            sys.exit("unexpected answer %r" % answer)
    return statistics.median(times) / 1000.0


def waiting_read(port):
    port.write(b"EA0\r\r")
    return port.read_until(b"\r")


def busy_read(port):
    port.write(b"EA0\r\r")
    answer = b""
    while not answer.endswith(b"\r"):
        answer += port.read(1)
    return answer


def main():
    device, iterations = sys.argv[1], int(sys.argv[2])
    with serial.Serial(device, 115200, timeout=2) as port:
        waiting = median_us(port, iterations, waiting_read)
        port.timeout = 0
        busy = median_us(port, iterations, busy_read)
    print("%.2f %.2f" % (waiting, busy))


main()
