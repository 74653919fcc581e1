#!/usr/bin/env python3
"""A messenger load driver from outside: a client of its own, written from the wire texts only.

Logs N users in on a server that already runs (hundreds of logins in flight), then has random
senders send to random receivers as a Poisson stream at the given total rate, and reports what
the server's own process spent on it (/proc/PID/stat), delivery latency seen at the receivers,
logins per second and the driver's own CPU.

The users are split over P processes, each one asyncio loop with its own sockets. Every process
sends from its own users at R/P messages per second (P Poisson streams make one at R) to
receivers among all users, and times the messages its own users receive: the send time
(CLOCK_MONOTONIC, one clock for every process) travels in the body. Sends leave on the event
loop's timer, which waits in whole milliseconds: what falls due meanwhile goes out back to
back, as from any event-loop client. Latency is taken when the loop hands over the bytes, so
it includes the driver's own delay in reading (a few tenths of a millisecond at p50).

    bench/outside_driver.py --port P --pid PID [--users N] [--prefix load] [--password secret]
                            [--processes 6] [--rate 10000] [--messages 25] [--body-bytes 64]
                            [--in-flight 400] [--tls] [--host 127.0.0.1] [--timeout 300]

A seeded server to drive: build/bench/bench_messenger_load --users N --serve-only prints
"serving: port P tls-port T pid PID" and serves until its standard input closes.

Wire: XML texts, each ended by one NUL byte. The plain port greets first; over TLS the client
speaks first. A login is done when the user's own status arrives (the last text of a login).
"""

import argparse
import array
import asyncio
import gc
import math
import multiprocessing
import os
import random
import resource
import ssl
import sys
import time

# Per-process counters the parent reads while the children run (each child writes its slot).
DELIVERED, TEXTS, WARNINGS = 0, 1, 2
COUNTERS = 3

CONNECTING, GREETING, LOGGING_IN, ONLINE, FAILED = range(5)


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, required=True, help="the messenger port (the TLS port with --tls)")
    p.add_argument("--pid", type=int, default=0, help="the server's process, for its CPU and memory")
    p.add_argument("--users", type=int, default=2000)
    p.add_argument("--prefix", default="load", help='user names are PREFIX00000, PREFIX00001, ...')
    p.add_argument("--password", default="secret")
    p.add_argument("--processes", type=int, default=6)
    p.add_argument("--rate", type=float, default=10000, help="messages per second over all senders; 0: all at once")
    p.add_argument("--messages", type=float, default=25, help="messages per user on average")
    p.add_argument("--body-bytes", type=int, default=64)
    p.add_argument("--in-flight", type=int, default=400, help="logins in flight over all processes")
    p.add_argument("--tls", action="store_true", help="TLS (the server's certificate is not verified)")
    p.add_argument("--timeout", type=float, default=300, help="seconds for the send phase at most")
    a = p.parse_args(argv)
    if a.users < 2 or a.processes < 1 or a.rate < 0 or a.messages < 0 or a.in_flight < 1:
        p.error("bad value")
    a.processes = min(a.processes, a.users)
    return a


def user_name(prefix, i):
    return "%s%05d" % (prefix, i)


def xml_attr(value):
    return (value.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;"))


def login_text(name, password):
    return ('<login username="%s" password="%s" status="AVAILABLE" message=""/>\r\n\0'
            % (xml_attr(name), xml_attr(password))).encode()


def root_of(text):
    """The root element's name of one text (after an XML declaration, if any)."""
    i = text.find(b"<")
    if i < 0:
        return b""
    if text.startswith(b"<?", i):
        end = text.find(b"?>", i)
        i = text.find(b"<", end) if end >= 0 else -1
        if i < 0:
            return b""
    j = i + 1
    n = len(text)
    while j < n and text[j] not in b" />\r\n\t":
        j += 1
    return text[i + 1:j]


def attr_of(text, name):
    key = b" " + name + b'="'
    at = text.find(key)
    if at < 0:
        return None
    start = at + len(key)
    end = text.find(b'"', start)
    return text[start:end] if end >= 0 else None


def cpu_seconds_self():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime


def machine_busy_seconds():
    """Busy seconds of the whole machine (every CPU): shows whether other programs shared it."""
    with open("/proc/stat") as f:
        v = [int(x) for x in f.readline().split()[1:9]]
    return (v[0] + v[1] + v[2] + v[5] + v[6] + v[7]) / os.sysconf("SC_CLK_TCK")


def tcp_segments_sent():
    """TCP segments the machine has sent so far: over loopback every segment of both ends."""
    with open("/proc/net/snmp") as f:
        lines = [line.split() for line in f if line.startswith("Tcp:")]
    return int(lines[1][lines[0].index("OutSegs")])


def raise_file_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def read_process(pid):
    """(utime + stime in seconds, RSS in KiB, threads) of a process, from /proc."""
    if pid <= 0:
        return None
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
        fields = stat[stat.rfind(")") + 2:].split()
        # fields[0] is field 3 (state): utime and stime are fields 14 and 15.
        cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        rss = threads = 0
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    rss = int(line.split()[1])
                elif line.startswith("Threads:"):
                    threads = int(line.split()[1])
        return cpu, rss, threads
    except (OSError, ValueError, IndexError):
        return None


def percentile(sorted_values, p):
    if not sorted_values:
        return 0.0
    n = len(sorted_values)
    k = min(n - 1, max(1, math.ceil(p * n)) - 1)
    return sorted_values[k]


def spacing_waits(arrivals, spacing_ms):
    """The wait the server's pacing alone imposes (no two texts to one connection within
    spacing_ms, the first after a quiet spell at once) for arrivals (receiver, ms)."""
    arrivals.sort()
    waits = []
    receiver, last = None, -1e300
    for r, t in arrivals:
        if r != receiver:
            receiver, last = r, -1e300
        out = max(t, last + spacing_ms)
        waits.append(out - t)
        last = out
    return waits


# ---------------------------------------------------------------------------------------------
# One driver process


class Link(asyncio.Protocol):
    """One user's connection."""

    __slots__ = ("worker", "index", "name", "transport", "state", "rest", "done")

    def __init__(self, worker, index, name):
        self.worker = worker
        self.index = index
        self.name = name
        self.transport = None
        self.state = CONNECTING
        self.rest = b""
        self.done = None  # the login's future

    def connection_made(self, transport):
        self.transport = transport
        if self.worker.tls:
            self.state = LOGGING_IN  # no greeting over TLS: the client speaks first
            transport.write(login_text(self.name, self.worker.password))
        else:
            self.state = GREETING

    def data_received(self, data):
        w = self.worker
        now = time.monotonic_ns()
        if self.rest:
            data = self.rest + data
        texts = data.split(b"\0")
        self.rest = texts.pop()
        counters = w.counters
        counters[w.slot + TEXTS] += len(texts)
        if self.state == ONLINE:
            for text in texts:
                if text.startswith(b"<message "):
                    self.delivered(text, now)
                elif text.startswith(b"<notification ") and attr_of(text, b"type") == b"warning":
                    counters[w.slot + WARNINGS] += 1  # the receiver was not online
                elif text[:1] != b"<" or text.startswith(b"<?"):
                    self.online_text_slow(text, now)
            return
        for text in texts:
            self.login_text(text)

    def delivered(self, text, now):
        """A message arrived: counted, and its latency taken from the send time in its body."""
        w = self.worker
        at = text.find(b"<body>")
        if at >= 0:
            end = text.find(b" ", at + 6)
            try:
                w.latencies.append((now - int(text[at + 6:end])) / 1e6)
            except ValueError:
                pass
        w.counters[w.slot + DELIVERED] += 1

    def online_text_slow(self, text, now):
        """Texts with leading space or a declaration: the same as above, by root name."""
        w = self.worker
        root = root_of(text)
        if root == b"message":
            self.delivered(text, now)
        elif root == b"notification" and attr_of(text, b"type") == b"warning":
            w.counters[w.slot + WARNINGS] += 1

    def login_text(self, text):
        root = root_of(text)
        if self.state == GREETING:
            if root == b"VarnoltEnterpriseMessenger":
                self.state = LOGGING_IN
                self.transport.write(login_text(self.name, self.worker.password))
            return
        if self.state != LOGGING_IN:
            return
        if root == b"loginfailed":
            self.end_login(False)
        elif root == b"status" and attr_of(text, b"username") == self.name.encode():
            self.end_login(True)

    def end_login(self, ok):
        self.state = ONLINE if ok else FAILED
        if self.done is not None and not self.done.done():
            self.done.set_result(ok)

    def connection_lost(self, exc):
        self.transport = None
        if self.state in (CONNECTING, GREETING, LOGGING_IN):
            self.end_login(False)
        self.state = FAILED


class Worker:
    def __init__(self, slot, users, args, counters, conn):
        self.slot = slot * COUNTERS
        self.process = slot
        self.users = users  # the user numbers this process logs in
        self.args = args
        self.counters = counters
        self.conn = conn
        self.tls = args.tls
        self.password = args.password
        self.links = {}
        self.latencies = array.array("d")
        self.arrivals = []  # (receiver, actual send time in ms) of what this process sent
        self.ssl_context = None
        if self.tls:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
            ctx.check_hostname = False
            ctx.verify_mode = ssl.CERT_NONE  # intranet servers use self-signed certificates
            ctx.minimum_version = ssl.TLSVersion.TLSv1_2
            self.ssl_context = ctx

    async def login_one(self, loop, index, gate):
        link = Link(self, index, user_name(self.args.prefix, index))
        self.links[index] = link
        async with gate:
            link.done = loop.create_future()
            try:
                await loop.create_connection(lambda: link, self.args.host, self.args.port, ssl=self.ssl_context,
                                             server_hostname=self.args.host if self.tls else None)
            except OSError:
                link.end_login(False)
            try:
                return await asyncio.wait_for(link.done, 120)
            except asyncio.TimeoutError:
                link.end_login(False)
                return False

    async def login_all(self):
        loop = asyncio.get_running_loop()
        cpu0 = cpu_seconds_self()
        gate = asyncio.Semaphore(max(1, self.args.in_flight // self.args.processes))
        start = time.monotonic_ns()
        results = await asyncio.gather(*(self.login_one(loop, i, gate) for i in self.users))
        end = time.monotonic_ns()
        failed = [i for i, ok in zip(self.users, results) if not ok]
        return start, end, len(self.users) - len(failed), failed, cpu_seconds_self() - cpu0

    async def send_all(self, t0_ns, count, rate, receivers):
        """count messages from this process's online users to random receivers, Poisson at rate."""
        senders = [self.links[i] for i in self.users if self.links[i].state == ONLINE]
        if not senders or count <= 0:
            return 0, time.monotonic_ns()
        rng = random.Random(20261212 + self.process)
        names = {}
        head = b'"><text fontname="Tahoma" fontsize="10" fontcolor="0" fontstyle=""><body>'
        tail = b"</body></text></message>\r\n\0"
        body_bytes = self.args.body_bytes
        due = t0_ns
        sent = 0
        arrivals = self.arrivals
        monotonic_ns = time.monotonic_ns
        behind = 0  # sends in a row without waiting: the loop still reads between them
        while sent < count:
            if rate > 0:
                due += int(rng.expovariate(rate) * 1e9)
                now = monotonic_ns()
                if due > now:
                    behind = 0
                    await asyncio.sleep((due - now) / 1e9)
            behind += 1
            if behind >= 100:
                behind = 0
                await asyncio.sleep(0)
            sender = senders[rng.randrange(len(senders))]
            to = receivers[rng.randrange(len(receivers))]
            while to == sender.index:
                to = receivers[rng.randrange(len(receivers))]
            prefix = names.get(to)
            if prefix is None:
                prefix = names[to] = b'<message username="' + user_name(self.args.prefix, to).encode() + head
            if sender.transport is None:
                continue
            now = monotonic_ns()
            stamp = str(now).encode()
            body = stamp + b" " + b"x" * max(0, body_bytes - len(stamp) - 1)
            sender.transport.write(prefix + body + tail)
            arrivals.append((to, now / 1e6))
            sent += 1
        return sent, monotonic_ns()

    async def run(self):
        loop = asyncio.get_running_loop()
        commands = asyncio.Queue()
        loop.add_reader(self.conn.fileno(), lambda: commands.put_nowait(self.conn.recv()))
        while True:
            command = await commands.get()
            kind = command[0]
            if kind == "login":
                self.conn.send(("login",) + await self.login_all())
                gc.collect()
                gc.freeze()
            elif kind == "send":
                _, t0_ns, count, rate, failed = command
                failed = set(failed)
                receivers = [i for i in range(self.args.users) if i not in failed]
                cpu0 = cpu_seconds_self()
                sent, end = await self.send_all(t0_ns, count, rate, receivers)
                self.conn.send(("sent", sent, end, cpu0))
            elif kind == "report":
                self.conn.send(("report", cpu_seconds_self(), self.latencies.tobytes(), self.arrivals))
            elif kind == "close":
                for link in self.links.values():
                    if link.transport is not None:
                        link.transport.close()
                await asyncio.sleep(0)
                self.conn.send(("closed",))
                return


def child_main(slot, users, args, counters, conn):
    raise_file_limit()
    gc.disable()  # a collection pause would show as latency; the driver makes no cycles to speak of
    try:
        asyncio.run(Worker(slot, users, args, counters, conn).run())
    except KeyboardInterrupt:
        pass


# ---------------------------------------------------------------------------------------------
# The coordinator


def main(argv):
    args = parse_args(argv)
    sys.stdout.reconfigure(line_buffering=True)
    raise_file_limit()
    total = int(round(args.messages * args.users))
    pace = ("Poisson at %d/s" % args.rate) if args.rate > 0 else "all at once"
    print("outside driver: %d users over %d processes, %g messages each on average to random receivers, "
          "body %d bytes, %s, %s port %d, server pid %d"
          % (args.users, args.processes, args.messages, args.body_bytes, pace, "TLS" if args.tls else "plain",
             args.port, args.pid))
    if args.pid and read_process(args.pid) is None:
        print("warning: no process %d: the server's figures are left out" % args.pid)
        args.pid = 0

    ctx = multiprocessing.get_context("fork")
    counters = ctx.RawArray("q", COUNTERS * args.processes)
    children, pipes = [], []
    for k in range(args.processes):
        mine, theirs = ctx.Pipe()
        users = list(range(k, args.users, args.processes))
        p = ctx.Process(target=child_main, args=(k, users, args, counters, theirs), daemon=True)
        p.start()
        theirs.close()
        children.append(p)
        pipes.append(mine)

    def ask_all(command):
        for pipe in pipes:
            pipe.send(command)
        return [pipe.recv() for pipe in pipes]

    def total_of(counter):
        return sum(counters[k * COUNTERS + counter] for k in range(args.processes))

    own_cpu0 = cpu_seconds_self()
    at_start = read_process(args.pid)
    logins = ask_all(("login",))
    login_seconds = (max(r[2] for r in logins) - min(r[1] for r in logins)) / 1e9
    online = sum(r[3] for r in logins)
    failed = sorted(i for r in logins for i in r[4])
    login_driver_cpu = sum(r[5] for r in logins) + cpu_seconds_self() - own_cpu0
    after_login = read_process(args.pid)
    line = "login: %d of %d users in %.2f s (%.0f logins/s, %d in flight)" % (
        online, args.users, login_seconds, online / login_seconds if login_seconds > 0 else 0, args.in_flight)
    if at_start and after_login:
        line += ", server CPU %.1f s, RSS %.1f MB, %d threads" % (
            after_login[0] - at_start[0], after_login[1] / 1024, after_login[2])
    print(line)
    if failed:
        print("warning: %d logins failed" % len(failed))
    if online < 2:
        print("too few users online to send")
        ask_all(("close",))
        return 1

    # Presence after the logins: wait until no text has come for a second.
    last = -1
    while last != total_of(TEXTS):
        last = total_of(TEXTS)
        time.sleep(1)

    # The send phase: every process its share of the messages, at its share of the rate.
    for k in range(args.processes):
        counters[k * COUNTERS + DELIVERED] = 0
        counters[k * COUNTERS + WARNINGS] = 0
    own_cpu1 = cpu_seconds_self()
    t0 = time.monotonic_ns() + 200_000_000
    for k, pipe in enumerate(pipes):
        share = total // args.processes + (1 if k < total % args.processes else 0)
        pipe.send(("send", t0, share, args.rate / args.processes, failed))
    time.sleep(max(0.0, (t0 - time.monotonic_ns()) / 1e9))
    before_send = read_process(args.pid)
    machine0 = machine_busy_seconds()
    segments0 = tcp_segments_sent()

    sent_replies = [None] * args.processes
    deadline = t0 + int(args.timeout * 1e9)
    last_delivered, last_progress = -1, time.monotonic_ns()
    last_delivery = last_progress
    while True:
        for k, pipe in enumerate(pipes):
            if sent_replies[k] is None and pipe.poll():
                sent_replies[k] = pipe.recv()
        now = time.monotonic_ns()
        delivered = total_of(DELIVERED)
        if delivered != last_delivered:
            last_delivered, last_progress, last_delivery = delivered, now, now
        if all(sent_replies):
            sent = sum(r[1] for r in sent_replies)
            if delivered >= sent:
                break
        if now > deadline or now - last_progress > 30e9:
            break
        time.sleep(0.005)
    after_send = read_process(args.pid)
    machine = machine_busy_seconds() - machine0
    segments = tcp_segments_sent() - segments0
    for k, pipe in enumerate(pipes):
        if sent_replies[k] is None:
            sent_replies[k] = pipe.recv()
    sent = sum(r[1] for r in sent_replies)
    delivered = total_of(DELIVERED)
    warnings = total_of(WARNINGS)
    if delivered >= sent:
        last_delivery = time.monotonic_ns()
    send_seconds = (max(r[2] for r in sent_replies) - t0) / 1e9
    deliver_seconds = (last_delivery - t0) / 1e9

    reports = ask_all(("report",))
    driver_cpu = sum(r[1] - s[3] for r, s in zip(reports, sent_replies)) + cpu_seconds_self() - own_cpu1
    latencies = array.array("d")
    arrivals = []
    for r in reports:
        latencies.frombytes(r[2])
        arrivals.extend(r[3])
    ask_all(("close",))
    for p in children:
        p.join(10)

    lat = sorted(latencies)
    p99 = percentile(lat, 0.99)
    floor_p99 = percentile(sorted(spacing_waits(arrivals, 40.0)), 0.99)
    print("sent %d messages in %.2f s (%.0f requests/s)" % (sent, send_seconds, sent / send_seconds if send_seconds else 0))
    print("delivered %d of %d in %.2f s: %.0f messages/s; warnings to senders: %d"
          % (delivered, sent, deliver_seconds, delivered / deliver_seconds if deliver_seconds else 0, warnings))
    print("delivery latency: p50 %.2f ms, p99 %.1f ms, max %.1f ms" % (percentile(lat, 0.5), p99, percentile(lat, 1.0)))
    print("pacing floor (p99 of the 40 ms spacing's wait alone): %.1f ms for these arrivals; p99 above the floor: "
          "%+.1f ms" % (floor_p99, p99 - floor_p99))
    if before_send and after_send:
        cpu = after_send[0] - before_send[0]
        print("server CPU while sending: %.2f s over %.2f s (%.0f%% of one core); RSS before %.1f MB, after %.1f MB"
              % (cpu, deliver_seconds, 100 * cpu / deliver_seconds if deliver_seconds else 0,
                 before_send[1] / 1024, after_send[1] / 1024))
        line = "server CPU per delivered message: %.1f us" % (cpu * 1e6 / delivered if delivered else 0)
        if at_start and after_login and online:
            line += "; RSS per logged-in user: %.1f KiB" % ((after_login[1] - at_start[1]) / online)
        print(line)
    print("driver CPU: %.1f s during the logins, %.2f s while sending (%.0f%% of one core)"
          % (login_driver_cpu, driver_cpu, 100 * driver_cpu / deliver_seconds if deliver_seconds else 0))
    if deliver_seconds > 0:
        server_cpu = after_send[0] - before_send[0] if before_send and after_send else 0
        print("machine while sending: %.1f cores busy, of which other programs %.1f; %.2f TCP segments per delivered "
              "message" % (machine / deliver_seconds, max(0.0, machine - server_cpu - driver_cpu) / deliver_seconds,
                           segments / delivered if delivered else 0))
    return 0 if delivered == sent else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
