#!/usr/bin/env python3
"""Appends the MATE's checksum to every record of a data file that has none.

A data file line is "stamp : hh:mm,record"; a record made without its
checksum ends in a comma. The checksum is the sum of (code - 48) over every
character of the record but the commas, as three digits. Lines that carry one
already, marker lines and blank lines are copied as they are. Line ends are
kept. Usage: add-checksums.py FILE [FILE...] (rewritten in place).
"""
import sys


def with_checksum(line):
    body, end = line, ""
    while body and body[-1] in "\r\n":
        body, end = body[:-1], body[-1] + end
    stamp, sep, rest = body.partition(" : ")
    if not sep or not rest.endswith(","):
        return line
    time, comma, record = rest.partition(",")
    record = record[:-1]
    if not comma or not record:
        return line
    total = sum(ord(c) - 48 for c in record if c != ",")
    return "%s : %s,%s,%03d%s" % (stamp, time, record, total, end)


def main(paths):
    for path in paths:
        with open(path, "r", encoding="latin-1", newline="") as f:
            lines = f.readlines()
        with open(path, "w", encoding="latin-1", newline="") as f:
            f.writelines(with_checksum(l) for l in lines)


if __name__ == "__main__":
    main(sys.argv[1:])
