#!/usr/bin/env python3
"""Slow readers against a running agent, on loopback only (used by bench/slow_readers.sh).

   slow_readers.py PORT AGENT_PID [--connections N] [--seconds S] [--pipelined K]

One attacking host (127.0.0.1) opens up to N connections, sends K pipelined "/iconimage" requests
on each (they need no password) and never reads an answer; once N connections were tried, one the
agent closes is opened again, at most 200 a second, so that the attack keeps up its pressure for
S seconds. Meanwhile a
well-behaved peer on another address (127.0.0.2) asks for "/status" on a new connection every
100 ms and reads the answer, each within 5 s. A sampler reads the agent's connections (open
sockets), threads and resident memory every 200 ms. Everything stops by itself after S seconds
plus the peer's last wait; the figures are printed as "key value" lines.
"""

import argparse
import multiprocessing
import os
import select
import socket
import threading
import time

ATTACKER = "127.0.0.1"
PEER = "127.0.0.2"
REQUEST_TIMEOUT = 5.0


def request(path):
    return f"GET {path} HTTP/1.1\r\nHost: bench\r\nX-QV-Version: 2\r\n\r\n".encode()


def agent_figures(pid):
    """(open sockets, threads, resident KiB) of the agent now."""
    sockets = 0
    try:
        for name in os.listdir(f"/proc/{pid}/fd"):
            try:
                if os.readlink(f"/proc/{pid}/fd/{name}").startswith("socket:"):
                    sockets += 1
            except OSError:
                pass
        threads = rss = 0
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("Threads:"):
                    threads = int(line.split()[1])
                elif line.startswith("VmRSS:"):
                    rss = int(line.split()[1])
        return sockets, threads, rss
    except OSError:
        return 0, 0, 0


class Sampler(threading.Thread):
    def __init__(self, pid, stop):
        super().__init__(daemon=True)
        self.pid, self.stop = pid, stop
        self.peak = [0, 0, 0]

    def run(self):
        while not self.stop.is_set():
            for i, value in enumerate(agent_figures(self.pid)):
                self.peak[i] = max(self.peak[i], value)
            self.stop.wait(0.2)


class Peer(threading.Thread):
    """The well-behaved peer: one "/status" on a new connection every 100 ms, read whole."""

    def __init__(self, port, stop):
        super().__init__(daemon=True)
        self.port, self.stop = port, stop
        self.latencies, self.failures = [], 0
        self.late = []  # (seconds since the start, latency or None) of answers over 1 s and failures
        self.began = time.monotonic()

    def one(self):
        start = time.monotonic()
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            s.settimeout(REQUEST_TIMEOUT)
            s.bind((PEER, 0))
            s.connect(("127.0.0.1", self.port))
            s.sendall(request("/status"))
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = s.recv(65536)
                if not chunk:
                    raise ConnectionError("closed before the answer")
                data += chunk
            head, _, body = data.partition(b"\r\n\r\n")
            if not head.startswith(b"HTTP/1.1 200"):
                raise ConnectionError(head.split(b"\r\n")[0].decode(errors="replace"))
            length = int(head.lower().split(b"content-length:")[1].split(b"\r\n")[0])
            while len(body) < length:
                chunk = s.recv(65536)
                if not chunk:
                    raise ConnectionError("closed in the answer")
                body += chunk
        return time.monotonic() - start

    def run(self):
        while not self.stop.is_set():
            started = time.monotonic()
            try:
                self.latencies.append(self.one())
                if self.latencies[-1] > 1.0:
                    self.late.append((started - self.began, self.latencies[-1]))
            except (OSError, ValueError, IndexError):
                self.failures += 1
                self.late.append((started - self.began, None))
            self.stop.wait(max(0.0, 0.1 - (time.monotonic() - started)))


class Attacker(threading.Thread):
    """Keeps up to n connections open, each with k pipelined requests it never reads the answers to."""

    WATCH = select.POLLRDHUP | select.POLLHUP | select.POLLERR

    def __init__(self, port, n, k, stop):
        super().__init__(daemon=True)
        self.port, self.n, self.k, self.stop = port, n, k, stop
        self.opened = self.closed_by_agent = self.failed_connects = 0
        self.payload = request("/iconimage") * k

    def run(self):
        poller = select.poll()
        sockets = {}  # fd -> [socket, connected, requests not sent yet]
        budget, budget_start, filled = 0, time.monotonic(), False
        while not self.stop.is_set():
            # The first n connect as fast as they can; reconnections at most 200 a second, and no
            # more than 256 handshakes under way at once.
            now = time.monotonic()
            if now - budget_start >= 1.0:
                budget, budget_start = 0, now
            connecting = sum(1 for entry in sockets.values() if not entry[1])
            while len(sockets) < self.n and connecting < 256 and (not filled or budget < 200):
                s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                s.setblocking(False)
                s.bind((ATTACKER, 0))
                s.connect_ex(("127.0.0.1", self.port))
                sockets[s.fileno()] = [s, False, memoryview(self.payload)]
                poller.register(s, select.POLLOUT | self.WATCH)
                connecting += 1
                budget += 1
            if len(sockets) >= self.n or self.opened + self.failed_connects >= self.n:
                filled = True
            for fd, events in poller.poll(20):
                entry = sockets[fd]
                s = entry[0]
                if not events & (select.POLLHUP | select.POLLERR | select.POLLRDHUP):
                    if not entry[1] and s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
                        entry[1] = True
                        self.opened += 1
                    if entry[1]:
                        # The requests go out as fast as the agent reads them; the answers are never read.
                        try:
                            entry[2] = entry[2][s.send(entry[2]):]
                        except OSError:
                            pass
                        if not entry[2]:
                            poller.modify(s, self.WATCH)
                        continue
                poller.unregister(fd)
                del sockets[fd]
                s.close()
                if entry[1]:
                    self.closed_by_agent += 1
                else:
                    self.failed_connects += 1
        for entry in sockets.values():
            entry[0].close()


def attack(args, results):
    """The attacker's process: attacks for args.seconds, then reports its counts."""
    stop = threading.Event()
    attacker = Attacker(args.port, args.connections, args.pipelined, stop)
    attacker.start()
    time.sleep(args.seconds)
    stop.set()
    attacker.join()
    results.put(argparse.Namespace(opened=attacker.opened, closed_by_agent=attacker.closed_by_agent,
                                   failed_connects=attacker.failed_connects))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("pid", type=int)
    parser.add_argument("--connections", type=int, default=2000)
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--pipelined", type=int, default=4000)
    args = parser.parse_args()

    idle = agent_figures(args.pid)
    stop = threading.Event()
    sampler, peer = Sampler(args.pid, stop), Peer(args.port, stop)
    # The attacker in a process of its own, so that it does not hold up the peer's measurements.
    results = multiprocessing.Queue()
    attacking = multiprocessing.Process(target=attack, args=(args, results))
    sampler.start()
    peer.start()
    attacking.start()
    time.sleep(args.seconds)
    under_attack = agent_figures(args.pid)
    stop.set()
    attacker = results.get(timeout=30)
    attacking.join()
    peer.join(REQUEST_TIMEOUT + 1)
    sampler.join()

    latencies = sorted(peer.latencies)
    answered = len(latencies)
    attempts = answered + peer.failures
    # A request that failed counts as the worst: it never got its answer.
    worst = "failed" if peer.failures else f"{1000 * latencies[-1]:.0f}" if latencies else "none"
    median = f"{1000 * latencies[answered // 2]:.1f}" if latencies else "none"
    late = sum(1 for t in latencies if t > 1.0) + peer.failures
    print(f"idle_sockets {idle[0]}")
    print(f"idle_threads {idle[1]}")
    print(f"idle_rss_kib {idle[2]}")
    print(f"attack_sockets_end {under_attack[0]}")
    print(f"peak_sockets {sampler.peak[0]}")
    print(f"peak_threads {sampler.peak[1]}")
    print(f"peak_rss_kib {sampler.peak[2]}")
    print(f"attacker_opened {attacker.opened}")
    print(f"attacker_closed_by_agent {attacker.closed_by_agent}")
    print(f"attacker_failed_connects {attacker.failed_connects}")
    print(f"peer_requests {attempts}")
    print(f"peer_answered {answered}")
    print(f"peer_failed {peer.failures}")
    print(f"peer_over_1s {late}")
    print(f"peer_median_ms {median}")
    print(f"peer_worst_ms {worst}")
    if latencies:
        print(f"peer_worst_answered_ms {1000 * latencies[-1]:.0f}")
    # When the late answers and failures came, for a look at the attack's phases.
    when = " ".join(f"{at:.1f}s:" + (f"{1000 * t:.0f}ms" if t else "failed") for at, t in peer.late[:12])
    print(f"peer_late_at {when or '-'}")


if __name__ == "__main__":
    main()
