#!/usr/bin/env python3
"""Catalog bodies for bench/hostile_catalog.sh, and the loopback peer that serves them.

  hostile_catalog.py hostile FILE [RECORDS]   gzip of RECORDS (4,000,000) minimal photo records, each
                                              with its own original digest and nothing else
  hostile_catalog.py legit FILE [PHOTOS]      gzip of a catalog of PHOTOS (500,000) photos shaped as
                                              bench/CatalogBench.cpp shapes them (15% edited,
                                              realistic paths, 1 roll per 100 photos, two albums)
  hostile_catalog.py edited FILE [RECORDS]    gzip of RECORDS (1,000,000) records with an original and a
                                              modified digest each (two index entries per photo)
  hostile_catalog.py worst FILE [RECORDS]     gzip of RECORDS (1,000,000) photos out of key order with
                                              texts just short of the peer memory limit
  hostile_catalog.py keys FILE [KEYS]         gzip of one album of KEYS (6,000,000) short photo keys
  hostile_catalog.py rolls FILE [ROLLS]       gzip of ROLLS (3,000,000) unnamed rolls
  hostile_catalog.py serve FILE PORTFILE      serves FILE as the gzip-encoded body of "/albumdata"
                                              on 127.0.0.1 (an ephemeral port, written to PORTFILE)
Each generator prints the inflated length of the catalog it wrote.
"""
import http.server
import struct
import sys
import zlib

U64 = struct.Struct(">Q")
LIB = "/Users/ann/Pictures/iPhoto Library"


def s(value):
    if value is None:
        return b"\x00"
    b = value.encode() if isinstance(value, str) else value
    return b"\x01" + U64.pack(len(b)) + b


def u64(v):
    return U64.pack(v & 0xFFFFFFFFFFFFFFFF)


def fake_digest(seed):
    x = (seed * 0x9E3779B97F4A7C15 + 0x1234567) & 0xFFFFFFFFFFFFFFFF
    out = []
    for _ in range(5):
        x ^= (x << 13) & 0xFFFFFFFFFFFFFFFF
        x ^= x >> 7
        x ^= (x << 17) & 0xFFFFFFFFFFFFFFFF
        out.append("%08x" % (x & 0xFFFFFFFF))
    return "".join(out)


class Writer:
    def __init__(self, path):
        self.f = open(path, "wb")
        self.z = zlib.compressobj(6, zlib.DEFLATED, 31)
        self.n = 0
        self.parts = []
        self.pending = 0

    def put(self, b):
        self.parts.append(b)
        self.pending += len(b)
        self.n += len(b)
        if self.pending > 1 << 20:
            self.flush_parts()

    def flush_parts(self):
        self.f.write(self.z.compress(b"".join(self.parts)))
        self.parts = []
        self.pending = 0

    def close(self):
        self.flush_parts()
        self.f.write(self.z.flush())
        self.f.close()
        return self.n


def hostile(path, records):
    w = Writer(path)
    w.put(struct.pack(">I", 5) + u64(records))
    tail = b"\x00" * 5 + s("") + b"\x00\x00" + b"\x00" * 48 + s("") + b"\x00" * 8
    for i in range(records):
        w.put(s("%040x" % i) + tail)
    w.put(u64(0) + u64(0) + b"\x00" + u64(600000000))
    return w.close()


def edited(path, records):
    w = Writer(path)
    w.put(struct.pack(">I", 5) + u64(records))
    tail = b"\x00" * 4 + s("") + b"\x00\x00" + b"\x00" * 48 + s("") + b"\x00" * 8
    for i in range(records):
        w.put(s("%040x" % i) + s("%040x" % (i + (1 << 80))) + tail)
    w.put(u64(0) + u64(0) + b"\x00" + u64(600000000))
    return w.close()


def worst(path, records):
    w = Writer(path)
    w.put(struct.pack(">I", 5) + u64(records))
    tail = s("") + s("c" * 72) + b"\x00" + b"\x00" * 48 + s("") + b"\x00" * 8
    for i in range(records):
        w.put(s("%040x" % i) + b"\x00" + s("%07d" % (records - i)) + b"\x00" * 3 + tail)
    w.put(u64(0) + u64(0) + b"\x00" + u64(600000000))
    return w.close()


def keys(path, count):
    w = Writer(path)
    w.put(struct.pack(">I", 5) + u64(0) + u64(1) + s("All") + struct.pack(">i", 1) + b"\x00" + u64(count))
    for i in range(count):
        w.put(s("%d" % i))
    w.put(u64(0) + b"\x00" + u64(600000000))
    return w.close()


def rolls(path, count):
    w = Writer(path)
    w.put(struct.pack(">I", 5) + u64(0) + u64(0) + u64(count))
    for i in range(count):
        w.put(struct.pack(">i", i) + b"\x00\x00" + struct.pack(">ii", 0, 0))
    w.put(b"\x00" + u64(600000000))
    return w.close()


def legit(path, photos):
    rolls = max(photos // 100, 1)
    w = Writer(path)
    w.put(struct.pack(">I", 5) + u64(photos))
    # Records in ascending order of key text, as the writer stores them.
    for i in sorted(range(photos), key=lambda i: str(i + 1)):
        roll = i // (photos // rolls) + 1
        year = 2004 + roll % 8
        name = "IMG_%04d.JPG" % (i % 10000)
        folder = "%d/%02d/%02d/Roll %d/" % (year, roll % 12 + 1, roll % 28 + 1, roll)
        edited = i % 7 == 0
        rec = [s(fake_digest(2 * i)), s(fake_digest(2 * i + 1) if edited else None), s(str(i + 1)),
               s(LIB + ("/Modified/" if edited else "/Originals/") + folder + name),
               s(LIB + "/Originals/" + folder + name if edited else None),
               s(LIB + "/Data/" + folder + "IMG_%04d.jpg" % (i % 10000)),
               s("1.333333" if i % 3 else "0.750000"),
               s(None if i % 5 else "Beach day %d" % i), s("JPEG")]
        for which in range(2):
            present = which == 0 or edited
            rec.append(u64(2000000 + i * 37 if present else 0))
            rec.append(u64(1200000000 + i * 60 if present else 0))
            rec.append(u64((i * 7919) % 1000000000 if present else 0))
        rec.append(s("%f" % (120000000.0 + i * 3600.5)))
        rec.append(u64(roll))
        w.put(b"".join(rec))
    # Two albums of half the keys each, then the rolls.
    w.put(u64(2))
    for album in range(2):
        keys = sorted(str(i + 1) for i in range(album, photos, 2))
        w.put(s("Album %d" % (album + 1)) + struct.pack(">i", album + 1) + b"\x00" + u64(len(keys)))
        for k in keys:
            w.put(s(k))
    w.put(u64(rolls))
    for r in range(1, rolls + 1):
        w.put(struct.pack(">i", r) + s("Roll %d" % r) + b"\x01" + u64(1100000000000 + r * 86400000) +
              struct.pack(">ii", r * 100, photos // rolls))
    w.put(b"\x00" + u64(600000000))
    return w.close()


def serve(path, portfile):
    body = open(path, "rb").read()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            if self.path != "/albumdata":
                self.send_error(404, "Path not found")
                return
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Encoding", "gzip")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            try:
                self.wfile.write(body)
            except (BrokenPipeError, ConnectionResetError):
                pass

        def log_message(self, *args):
            pass

    class Server(http.server.ThreadingHTTPServer):
        def handle_error(self, request, client_address):
            pass  # a client that refuses the body hangs up on it

    server = Server(("127.0.0.1", 0), Handler)
    with open(portfile, "w") as f:
        f.write(str(server.server_address[1]))
    server.serve_forever()


if __name__ == "__main__":
    what = sys.argv[1]
    if what == "hostile":
        print(hostile(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 4000000))
    elif what == "legit":
        print(legit(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 500000))
    elif what == "edited":
        print(edited(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 1000000))
    elif what == "worst":
        print(worst(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 1000000))
    elif what == "keys":
        print(keys(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 6000000))
    elif what == "rolls":
        print(rolls(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 3000000))
    elif what == "serve":
        serve(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)
