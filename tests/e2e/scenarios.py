#!/usr/bin/env python3
"""Whole-program scenarios: zavro_check --cli on real broken networks.

Sections:
  1. World: the player's and the server's network namespaces, the veth pair
     between them, name resolution and trust store of the player, the peers
     (zavro-diagd, the site stand-in, the fake gaming PC) and their teardown.
  2. Impairments: nftables drops, tbf rate limits, veth MTU.
  3. Running the program and reading its report.
  4. Checks: figures with tolerances, findings by level and title.
  5. Scenarios, one function each, registered in SCENARIOS.
  6. Entry point: --list, or --bin DIR --scenario NAME.

Each scenario builds its own world under names unique to this process and
always tears it down (also on failure, a time-out or SIGTERM from CTest).
The program runs with its built-in deployment settings: the diagnostic host
and the site host are both "localhost", which the player's own /etc/hosts
(mounted by `ip netns exec` from /etc/netns/<player>/) points at the server
namespace. No address used here exists outside those namespaces, so no
packet can leave the machine.

Exit status: 0 passed, 1 failed, 77 skipped (not root, a tool or a built
program missing, or a scenario held back by a known fault; the reason is
printed).
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import time

SKIP = 77

# One /24 inside the test world. The same subnet is used by every scenario:
# each pair of namespaces is a separate network stack, so only the names
# need to be unique.
SERVER_IP = "10.214.1.1"
PLAYER_IP = "10.214.1.2"
PC_IP = "10.214.1.3"      # the fake gaming PC, on the server's side
PEER_IP = "10.214.1.4"    # a second site's diagnostic server
NOBODY_IP = "10.214.1.9"  # no namespace has it: packets to it go nowhere

# Upper bound for one whole command-line run, from the program's own time
# limits: DNS (resolver, 1 s x 1 attempt here), site 8 s, hello 8 s on each
# of 2 candidates, TCP/UDP probes and sizes (a few seconds each, run in
# parallel per port), 100 quality packets, the stream (up to 5 s without an
# answer or 90 s of queue, then duration 6 s + 3 s), the seen query 8 s, and
# each other site again. 150 s covers a run without a queue and one other
# site with wide margin; scenarios with a queue or more sites add to it.
RUN_BOUND_S = 150


class Skip(Exception):
    pass


def log(*a):
    print(*a, flush=True)


def sh(cmd, check=True, quiet=True):
    """Runs a command list; raises with its output when check fails."""
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if check and p.returncode != 0:
        raise RuntimeError("%s: exit %d: %s" % (" ".join(cmd), p.returncode, p.stdout.strip()))
    if not quiet and p.stdout.strip():
        log(p.stdout.strip())
    return p.returncode


# ---------------------------------------------------------------- 1. World

class World:
    """Two namespaces and a veth pair; peers started inside them."""

    def __init__(self, bindir, scenario, workdir):
        self.bindir = bindir
        self.workdir = workdir
        tag = "%d" % os.getpid()
        self.player = "zve%sp" % tag
        self.server = "zve%ss" % tag
        self.pdev = "zve%sa" % tag  # <= 15 characters for any pid
        self.sdev = "zve%sb" % tag
        self.etc = "/etc/netns/" + self.player
        self.procs = []       # (name, Popen, log path)
        self.scratch = []     # folders the peers created for us
        self.created = False

    # -- lifetime
    def __enter__(self):
        self.created = True
        sh(["ip", "netns", "add", self.player])
        sh(["ip", "netns", "add", self.server])
        sh(["ip", "link", "add", self.pdev, "netns", self.player, "type", "veth",
            "peer", "name", self.sdev, "netns", self.server])
        sh(["ip", "-n", self.player, "addr", "add", PLAYER_IP + "/24", "dev", self.pdev])
        sh(["ip", "-n", self.server, "addr", "add", SERVER_IP + "/24", "dev", self.sdev])
        for ns, dev in ((self.player, self.pdev), (self.server, self.sdev)):
            sh(["ip", "-n", ns, "link", "set", "lo", "up"])
            sh(["ip", "-n", ns, "link", "set", dev, "up"])
        # The player resolves both built-in names to the server; any other
        # name goes to a "DNS server" on the server's address, where nothing
        # listens, so it fails at once instead of leaving the namespace.
        os.makedirs(self.etc, exist_ok=True)
        self.setHosts({"localhost": SERVER_IP})
        with open(self.etc + "/resolv.conf", "w") as f:
            f.write("nameserver %s\noptions timeout:1 attempts:1\n" % SERVER_IP)
        # libcurl answers "localhost" itself with the loopback address and
        # never asks /etc/hosts, and the built-in fallback address is
        # 127.0.0.1 too: so in the player's namespace the loopback address
        # stands for the server, as the real fallback address would.
        for key in ("all", self.pdev):
            sh(["ip", "netns", "exec", self.player, "sysctl", "-q", "-w", "net.ipv4.conf.%s.route_localnet=1" % key])
        self.nft(self.player, """table ip zvloop {
  chain out { type nat hook output priority -100; ip daddr 127.0.0.1 dnat to %s; }
  chain post { type nat hook postrouting priority 100; oifname "%s" ip saddr 127.0.0.0/8 masquerade; }
}""" % (SERVER_IP, self.pdev))
        return self

    def __exit__(self, *exc):
        self.teardown()
        return False

    def teardown(self):
        if not self.created:
            return
        self.created = False
        for name, p, _ in self.procs:
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        for ns in (self.player, self.server):
            sh(["ip", "netns", "del", ns], check=False)
        shutil.rmtree(self.etc, ignore_errors=True)
        for d in self.scratch:
            shutil.rmtree(d, ignore_errors=True)

    # -- name resolution and trust inside the player's namespace
    def setHosts(self, names):
        with open(self.etc + "/hosts", "w") as f:
            f.write("127.0.0.1 zv-player\n")
            for name, ip in names.items():
                f.write("%s %s\n" % (ip, name))

    def trustCA(self, caFile):
        # `ip netns exec` mounts /etc/netns/<player>/ssl over /etc/ssl for the
        # program only: it trusts the stand-in's test CA and nothing else.
        certs = self.etc + "/ssl/certs"
        os.makedirs(certs, exist_ok=True)
        shutil.copy(caFile, certs + "/ca-certificates.crt")
        if os.path.exists("/etc/ssl/openssl.cnf"):
            shutil.copy("/etc/ssl/openssl.cnf", self.etc + "/ssl/openssl.cnf")

    # -- processes
    def inNs(self, ns, argv):
        return ["ip", "netns", "exec", ns] + argv

    def spawn(self, name, ns, argv, stdout=None):
        logPath = os.path.join(self.workdir, name + ".log")
        logf = open(logPath, "w")
        p = subprocess.Popen(self.inNs(ns, argv), stdout=stdout if stdout else logf, stderr=logf,
                             stdin=subprocess.DEVNULL, text=True)
        self.procs.append((name, p, logPath))
        return p, logPath

    def waitLog(self, name, p, logPath, needle, limit=10):
        end = time.monotonic() + limit
        while time.monotonic() < end:
            with open(logPath) as f:
                if needle in f.read():
                    return
            if p.poll() is not None:
                break
            time.sleep(0.05)
        with open(logPath) as f:
            raise RuntimeError("%s did not start: %s" % (name, f.read()[-2000:]))

    def diagd(self, flags=(), ns=None, bind=SERVER_IP, name="diagd"):
        """zavro-diagd in the server's namespace (or another), ready to serve."""
        p, logPath = self.spawn(name, ns or self.server,
                                [os.path.join(self.bindir, "zavro-diagd"), "--bind", bind] + list(flags))
        self.waitLog(name, p, logPath, "listening on")
        return p

    def site(self):
        """The site stand-in over TLS at https://localhost:8443/ as the player sees it.

        The stand-in serves loopback only, so the server's namespace forwards
        its port 8443 to 127.0.0.1:8443 (route_localnet lets a packet from the
        veth reach a loopback address there)."""
        p, logPath = self.spawn("site", self.server,
                                [os.path.join(self.bindir, "zavro-site-stub"), "--host", "127.0.0.1", "--port",
                                 "8443", "--tls"], stdout=subprocess.PIPE)
        ca = None
        end = time.monotonic() + 20
        while time.monotonic() < end:
            line = p.stdout.readline()
            if not line:
                break
            if line.startswith("ca "):
                ca = line[3:].strip()
                break
        if not ca:
            raise RuntimeError("site stand-in did not start: " + open(logPath).read()[-2000:])
        self.scratch.append(os.path.dirname(ca))
        for key in ("all", self.sdev):
            sh(["ip", "netns", "exec", self.server, "sysctl", "-q", "-w",
                "net.ipv4.conf.%s.route_localnet=1" % key])
        self.nft(self.server, """table ip zvsite {
  chain pre { type nat hook prerouting priority -100; tcp dport 8443 dnat to 127.0.0.1:8443; }
}""")
        self.trustCA(ca)
        return p

    def addServerAddress(self, ip):
        sh(["ip", "-n", self.server, "addr", "add", ip + "/24", "dev", self.sdev])

    def fakeHost(self, flags=(), bind=PC_IP):
        self.addServerAddress(bind)
        p, logPath = self.spawn("fakehost", self.server,
                                [os.path.join(self.bindir, "zavro-fake-host"), "--bind", bind] + list(flags))
        self.waitLog("fakehost", p, logPath, "listening on")
        return p

    # ------------------------------------------------------ 2. Impairments
    def nft(self, ns, rules):
        path = os.path.join(self.workdir, "rules-%s-%d.nft" % (ns, len(os.listdir(self.workdir))))
        with open(path, "w") as f:
            f.write(rules + "\n")
        sh(["ip", "netns", "exec", ns, "nft", "-f", path])

    def dropInbound(self, ns, match, name="zvdrop"):
        """Drops matching packets as they arrive in ns (one-way blocking)."""
        self.nft(ns, "table inet %s {\n chain input { type filter hook input priority 0; %s drop; }\n}" %
                 (name, match))

    def rejectInbound(self, ns, match, name="zvrej"):
        self.nft(ns, "table inet %s {\n chain input { type filter hook input priority 0; %s reject with tcp reset; }\n}" %
                 (name, match))

    def randomLoss(self, ns, pct, match="meta l4proto udp", name="zvloss"):
        self.nft(ns, "table inet %s {\n chain input { type filter hook input priority 0; %s numgen random mod 100 < %d "
                 "counter drop; }\n}" % (name, match, pct))

    def rateLimit(self, ns, dev, rate):
        sh(["ip", "netns", "exec", ns, "tc", "qdisc", "add", "dev", dev, "root", "tbf", "rate", rate,
            "burst", "32kbit", "latency", "50ms"])

    def mtu(self, ns, dev, mtu):
        sh(["ip", "-n", ns, "link", "set", dev, "mtu", str(mtu)])

    # --------------------------------------- 3. Running the program itself
    def runCheck(self, env=None, bound=RUN_BOUND_S):
        """zavro_check --cli in the player's namespace with a clean
        environment (no ZAVRO_ variables unless the scenario sets them).
        Returns (report or None, seconds, exit status)."""
        out = os.path.join(self.workdir, "report.json")
        home = os.path.join(self.workdir, "home")
        os.makedirs(home, exist_ok=True)
        if os.path.exists(out):
            os.remove(out)
        envList = ["PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + home, "LANG=C.UTF-8"]
        for k, v in (env or {}).items():
            envList.append("%s=%s" % (k, v))
        argv = self.inNs(self.player, ["env", "-i"] + envList +
                         [os.path.join(self.bindir, "zavro_check"), "--cli", out])
        start = time.monotonic()
        p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.procs.append(("zavro_check", p, None))  # ended by teardown on SIGTERM too
        try:
            output, _ = p.communicate(timeout=bound)
        except subprocess.TimeoutExpired:
            p.kill()
            p.communicate()
            raise AssertionError("zavro_check did not finish within %d s (hung)" % bound)
        took = time.monotonic() - start
        if output.strip():
            log("program output:", output.strip()[:2000])
        report = None
        if os.path.exists(out):
            with open(out, encoding="utf-8") as f:
                report = json.load(f)
        return report, took, p.returncode


# ------------------------------------------------------------- 4. Checks

class Checks:
    def __init__(self, report):
        self.r = report
        self.failed = []

    def expect(self, cond, what):
        if not cond:
            self.failed.append(what)
        return cond

    def near(self, value, want, tol, what):
        return self.expect(value is not None and abs(value - want) <= tol,
                           "%s = %r, want %r +- %r" % (what, value, want, tol))

    def between(self, value, lo, hi, what):
        return self.expect(value is not None and lo <= value <= hi, "%s = %r, want %r..%r" % (what, value, lo, hi))

    # -- report access
    @property
    def net(self):
        return self.r.get("net") or {}

    def findings(self, areas=None):
        return [f for f in (self.r.get("findings") or []) if areas is None or f.get("area") in areas]

    def hasFinding(self, level, titlePart, areas=None):
        found = any(f.get("level") == level and titlePart in f.get("title", "") for f in self.findings(areas))
        return self.expect(found, "no %s finding with title containing %r" % (level, titlePart))

    def noFinding(self, titlePart):
        bad = [f["title"] for f in self.findings() if titlePart in f.get("title", "")]
        return self.expect(not bad, "unexpected finding %r" % bad)

    def noAlarm(self, areas=("net", "sites", "target")):
        """No warn or error about the network; the PC half on this system
        has no Windows to inspect, so its findings are not judged here."""
        bad = ["%s: %s" % (f["level"], f["title"]) for f in self.findings(areas) if f.get("level") in ("warn", "error")]
        return self.expect(not bad, "false alarm on the network: %s" % bad)

    def udp(self, port):
        for u in self.net.get("udp") or []:
            if u.get("port") == port:
                return u
        return None

    def udpAll(self, pred, what):
        bad = [u.get("port") for u in self.net.get("udp") or [] if not pred(u)]
        return self.expect(not bad and self.net.get("udp"), "%s fails on UDP ports %s" % (what, bad))

    def tcpAll(self, pred, what):
        bad = [t.get("port") for t in self.net.get("tcp") or [] if not pred(t)]
        return self.expect(not bad and self.net.get("tcp"), "%s fails on TCP ports %s" % (what, bad))

    def basicsOK(self):
        n = self.net
        self.expect(n.get("dns_ok") is True, "dns_ok false: %r" % n.get("dns_error"))
        self.expect(n.get("site_ok") is True, "site_ok false: %r" % n.get("site_error"))
        self.expect(n.get("diag_ok") is True, "diag_ok false: %r" % n.get("diag_error"))
        self.expect(n.get("public_ip") == PLAYER_IP, "public_ip %r, want %s" % (n.get("public_ip"), PLAYER_IP))


def binomialTol(n, p):
    """Four standard deviations of a loss fraction measured over n packets,
    in percent, plus one packet: what n packets allow for an injected p."""
    return 100.0 * (4 * (p * (1 - p) / n) ** 0.5 + 1.0 / n)


def summary(c, took):
    n = c.net
    log("run took %.1f s" % took)
    log("net: dns_ok=%s site_ok=%s diag_ok=%s diag_addr=%s public_ip=%s loss=%s jitter=%s rtt=%s" %
        (n.get("dns_ok"), n.get("site_ok"), n.get("diag_ok"), n.get("diag_addr"), n.get("public_ip"),
         n.get("udp_loss_pct"), n.get("udp_jitter_ms"), n.get("udp_avg_rtt_ms")))
    s = n.get("stream")
    if s:
        log("stream: kbps=%s recv=%s/%s loss=%s max_ok_kbps=%s stopped=%s error=%r queue=%s steps=%s" %
            (s.get("kbps"), s.get("recv"), s.get("sent"), s.get("loss_pct"), s.get("max_ok_kbps"), s.get("stopped"),
             s.get("error"), s.get("queue_wait_sec"),
             [(x.get("kbps"), x.get("loss_pct")) for x in s.get("steps") or []]))
    for f in c.findings():
        log("finding [%s] %s: %s" % (f.get("area"), f.get("level"), f.get("title")))
    adv = c.r.get("moonlight_advice")
    if adv:
        log("advice: bitrate %s -> %s" % ((adv.get("current") or {}).get("bitrate_kbps"),
                                          (adv.get("recommended") or {}).get("bitrate_kbps")))


# ---------------------------------------------------------- 5. Scenarios

SCENARIOS = {}


def scenario(bound=RUN_BOUND_S):
    def reg(fn):
        SCENARIOS[fn.__name__] = (fn, bound)
        return fn
    return reg


def run(w, env=None, bound=RUN_BOUND_S):
    report, took, rc = w.runCheck(env, bound)
    if report is None:
        raise AssertionError("no report written (exit status %d, %.1f s)" % (rc, took))
    c = Checks(report)
    summary(c, took)
    c.expect(rc == 0, "exit status %d, want 0" % rc)
    return c


QUALITY_PORT = 48000
ALL_TCP = (47984, 47989, 48010, 56984, 56989, 57010)


@scenario()
def clean_path(w):
    w.site()
    w.diagd()
    c = run(w)
    c.basicsOK()
    n = c.net
    c.expect(n.get("diag_addr") == "localhost", "diag_addr %r, want the built-in host name" % n.get("diag_addr"))
    c.expect(n.get("seen_fetched") is True, "seen not fetched")
    c.expect(len(n.get("udp") or []) == 27, "UDP ports probed: %d, want 27" % len(n.get("udp") or []))
    c.udpAll(lambda u: u.get("recv") == 4 and u.get("mapped_ip") == PLAYER_IP, "4 of 4 replies from the player's address")
    c.tcpAll(lambda t: t.get("ok") and t.get("server_seen"), "open and seen")
    c.expect(all(s.get("ok") for s in n.get("udp_sizes") or []) and len(n.get("udp_sizes") or []) == 4,
             "sizes: %r" % n.get("udp_sizes"))
    c.expect(n.get("udp_loss_pct") == 0, "loss %r, want 0" % n.get("udp_loss_pct"))
    # A veth inside one machine: anything above a few ms is our own load.
    c.between(n.get("udp_avg_rtt_ms"), 0, 20, "average RTT")
    c.between(n.get("udp_jitter_ms"), 0, 10, "jitter")
    c.hasFinding("ok", "UDP работает")
    c.noAlarm()
    s = n.get("stream")
    if c.expect(s is not None, "no stream result"):
        c.expect(not s.get("error"), "stream error %r" % s.get("error"))
        c.expect(s.get("recv", 0) > 0, "stream: nothing received")
        # The top step is 50 Mbit/s, which a veth carries easily; a busy
        # shared machine may still cost the last step, never the first two.
        c.between(s.get("max_ok_kbps"), 30000, 50000, "stream max_ok_kbps")
        c.hasFinding("ok", "Поток видео от сервера проверки проходит")
    return c


def lossScenario(pct):
    def body(w):
        w.site()
        w.diagd()
        # Replies and the stream are dropped as they reach the player; the
        # requests all arrive, so the loss read is the injected one.
        w.randomLoss(w.player, pct)
        c = run(w)
        c.basicsOK()
        n = c.net
        loss = n.get("udp_loss_pct")
        c.near(loss, pct, binomialTol(100, pct / 100.0), "udp_loss_pct (100 packets)")
        q = c.udp(QUALITY_PORT)
        # The stream's own handshake and keepalives go to this port too.
        c.expect(q is not None and q.get("server_seen", 0) >= 4 + 100,
                 "quality port seen %r, want >= 104: requests are not dropped" % (q or {}).get("server_seen"))
        if loss is not None and loss >= 5:
            c.hasFinding("warn", "Потери пакетов %d%%" % round(loss))
        else:
            c.noFinding("Потери пакетов")
        s = n.get("stream") or {}
        steps = s.get("steps") or []
        if c.expect(steps, "stream has no steps: %r" % s):
            first = steps[0]
            c.near(first.get("loss_pct"), pct, binomialTol(first.get("sent") or 1, pct / 100.0),
                   "stream step 1 loss_pct (%s packets)" % first.get("sent"))
            # Any loss of 2 % or more ends the run of good steps at once.
            if first.get("loss_pct", 0) >= 2:
                c.expect(s.get("max_ok_kbps") == 0, "max_ok_kbps %r with a lossy first step" % s.get("max_ok_kbps"))
                c.hasFinding("error", "Поток видео от сервера проверки теряется")
                adv = (c.r.get("moonlight_advice") or {}).get("recommended") or {}
                c.expect(adv.get("bitrate_kbps") == 5000, "advised bitrate %r, want 5000" % adv.get("bitrate_kbps"))
        return c
    return body


SCENARIOS["loss_2pct"] = (lossScenario(2), RUN_BOUND_S)
SCENARIOS["loss_10pct"] = (lossScenario(10), RUN_BOUND_S)


@scenario()
def jitter(w):
    w.site()
    # Each reply waits 10 ms plus a random 0..60 ms: consecutive RTTs then
    # differ by 60/3 = 20 ms on average.
    w.diagd(["--reply-delay=10", "--reply-jitter=60"])
    c = run(w)
    c.basicsOK()
    n = c.net
    j = n.get("udp_jitter_ms")
    c.near(j, 20, 8, "udp_jitter_ms")
    c.between(n.get("udp_avg_rtt_ms"), 10 + 15, 10 + 50, "udp_avg_rtt_ms (10 + mean of 0..60 = 40)")
    if j is not None and j >= 15:
        c.hasFinding("warn", "Нестабильная задержка (джиттер %d мс)" % round(j))
    c.noFinding("Потери пакетов")
    return c


@scenario()
def high_delay(w):
    w.site()
    w.diagd(["--reply-delay=120"])
    c = run(w)
    c.basicsOK()
    n = c.net
    rtt = n.get("udp_avg_rtt_ms")
    c.between(rtt, 120, 150, "udp_avg_rtt_ms")
    c.between(n.get("udp_jitter_ms"), 0, 10, "udp_jitter_ms")
    c.hasFinding("info", "Высокая задержка до сервера (%d мс)" % round(rtt or 0))
    c.noFinding("Нестабильная задержка")
    c.noFinding("Потери пакетов")
    c.hasFinding("ok", "UDP работает")
    return c


def mtuScenario(mtu):
    def body(w):
        w.site()
        w.diagd()
        # The player's veth is smaller than the server's: large replies are
        # dropped silently where they arrive, as behind a tunnel.
        w.mtu(w.player, w.pdev, mtu)
        c = run(w)
        c.basicsOK()
        sizes = {s.get("size"): s.get("ok") for s in c.net.get("udp_sizes") or []}
        want = {size: size + 28 <= mtu for size in (576, 1200, 1400, 1472)}
        c.expect(sizes == want, "udp_sizes %r, want %r" % (sizes, want))
        c.hasFinding("warn", "Большие пакеты теряются")
        f = [x for x in c.findings() if x.get("title") == "Большие пакеты теряются"]
        c.expect(f and "1400 байт" in f[0].get("text", ""), "finding names 1400 bytes: %r" % f)
        c.hasFinding("ok", "UDP работает")
        # Stream datagrams are 1392 bytes (1420 with headers): none fit.
        s = c.net.get("stream") or {}
        c.expect(s.get("recv") == 0, "stream recv %r over MTU %d, want 0" % (s.get("recv"), mtu))
        c.hasFinding("warn", "Поток видео от сервера проверки не дошёл")
        return c
    return body


SCENARIOS["mtu_1300"] = (mtuScenario(1300), RUN_BOUND_S)
SCENARIOS["mtu_1400"] = (mtuScenario(1400), RUN_BOUND_S)


@scenario()
def udp_inbound_blocked(w):
    w.site()
    w.diagd()
    w.dropInbound(w.player, "meta l4proto udp")
    c = run(w)
    c.basicsOK()
    c.expect(c.net.get("seen_fetched") is True, "seen not fetched")
    c.udpAll(lambda u: u.get("recv") == 0 and u.get("server_seen", 0) >= 4, "sent, seen by the server, no reply")
    c.hasFinding("error", "Ответы по UDP не возвращаются")
    c.noFinding("UDP не проходит")
    c.noFinding("UDP работает")
    c.tcpAll(lambda t: t.get("ok"), "TCP open")
    return c


@scenario()
def udp_blocked_stream_wording(w):
    """With no UDP reply at all, nothing may tell the player that single
    packets get through."""
    w.site()
    w.diagd()
    w.dropInbound(w.player, "meta l4proto udp")
    c = run(w)
    c.udpAll(lambda u: u.get("recv") == 0, "no reply")
    bad = [f["title"] for f in c.findings() if "Одиночные пакеты проходят" in f.get("text", "")]
    c.expect(not bad, "finding says single packets pass while none came back: %r" % bad)
    return c


@scenario()
def udp_blocked_both_ways(w):
    w.site()
    w.diagd()
    w.dropInbound(w.server, "meta l4proto udp")
    c = run(w)
    c.basicsOK()
    c.udpAll(lambda u: u.get("recv") == 0 and u.get("server_seen") == 0, "nothing reached the server")
    c.hasFinding("error", "UDP не проходит")
    f = [x for x in c.findings() if x.get("title") == "UDP не проходит"]
    c.expect(f and f[0].get("text", "").startswith("Пакеты не доходят даже до сервера"),
             "text should say nothing reached the server: %r" % f)
    c.noFinding("Ответы по UDP не возвращаются")
    return c


@scenario()
def udp_some_ports_blocked(w):
    w.site()
    w.diagd()
    blocked = list(range(56998, 57011))
    w.dropInbound(w.player, "udp sport 56998-57010")
    c = run(w)
    c.basicsOK()
    c.udpAll(lambda u: (u.get("recv") == 0) == (u.get("port") in blocked), "blocked exactly 56998-57010")
    c.hasFinding("warn", "Часть UDP-портов блокируется")
    f = [x for x in c.findings() if x.get("title") == "Часть UDP-портов блокируется"]
    c.expect(f and "56998" in f[0].get("text", "") and "57010" in f[0].get("text", ""),
             "finding names the blocked range: %r" % f)
    c.noFinding("UDP не проходит")
    return c


@scenario()
def tcp_all_closed(w):
    w.site()
    w.diagd()
    w.rejectInbound(w.server, "tcp dport { %s }" % ", ".join(str(p) for p in ALL_TCP))
    c = run(w)
    c.basicsOK()
    c.tcpAll(lambda t: not t.get("ok") and not t.get("server_seen") and t.get("error"), "closed with an error")
    c.hasFinding("error", "Порты стриминга по TCP закрыты")
    c.hasFinding("ok", "UDP работает")
    return c


@scenario()
def tcp_some_closed(w):
    w.site()
    w.diagd()
    # Dropped silently: the probe waits out its own time limit.
    w.dropInbound(w.server, "tcp dport { 47984, 57010 }")
    c = run(w)
    c.basicsOK()
    c.tcpAll(lambda t: bool(t.get("ok")) == (t.get("port") not in (47984, 57010)), "closed exactly 47984 and 57010")
    c.hasFinding("warn", "Часть TCP-портов закрыта")
    f = [x for x in c.findings() if x.get("title") == "Часть TCP-портов закрыта"]
    c.expect(f and "47984" in f[0].get("text", "") and "57010" in f[0].get("text", ""), "ports named: %r" % f)
    c.noFinding("Порты стриминга по TCP закрыты")
    return c


@scenario()
def diag_host_down(w):
    """Every hello fails (the server answers it with 503); the probes go to
    the built-in fallback address and still reach an echoing server."""
    w.site()
    w.diagd(["--hello-status=503"])
    c = run(w)
    n = c.net
    c.expect(n.get("dns_ok") is True and n.get("site_ok") is True, "DNS and site should work")
    c.expect(n.get("diag_ok") is False, "diag_ok should be false")
    c.expect(n.get("diag_addr") == "127.0.0.1", "diag_addr %r, want the fallback (last candidate)" % n.get("diag_addr"))
    c.expect(n.get("diag_error") == "HTTP 503", "diag_error %r, want 'HTTP 503'" % n.get("diag_error"))
    c.expect(not n.get("public_ip"), "public_ip %r without a hello" % n.get("public_ip"))
    c.expect(len(n.get("udp") or []) == 27 and len(n.get("tcp") or []) == 6, "default port lists")
    c.udpAll(lambda u: u.get("recv") == 4 and u.get("mapped_ip") == PLAYER_IP, "the fallback answers")
    c.tcpAll(lambda t: t.get("ok"), "TCP open at the fallback")
    c.expect(n.get("stream") is None, "no stream without a hello")
    c.hasFinding("warn", "Сервер проверки недоступен по HTTP")
    c.hasFinding("ok", "UDP работает")
    c.noFinding("Нет интернета")
    return c


@scenario()
def diag_nowhere(w):
    """No diagnostic server at all: the hello fails on both candidates and
    every probe goes unanswered."""
    w.site()
    c = run(w)
    n = c.net
    c.expect(n.get("diag_ok") is False and n.get("diag_addr") == "127.0.0.1", "diag %r" % n.get("diag_addr"))
    c.expect(n.get("diag_error"), "diag_error empty")
    c.udpAll(lambda u: u.get("recv") == 0, "no reply")
    c.hasFinding("warn", "Сервер проверки недоступен по HTTP")
    c.hasFinding("error", "UDP не проходит")
    # Closed TCP ports are explained by the failed hello, not twice.
    c.noFinding("Порты стриминга по TCP закрыты")
    return c


@scenario()
def dns_failure(w):
    """Names do not resolve through the system: the DNS step fails and the
    probes, which resolve the server's name that way, fall back to the
    built-in address. (libcurl answers "localhost" on its own, so the site
    and the hello still work here; with a real host name they would not.)"""
    w.site()
    w.diagd()
    w.setHosts({})
    c = run(w)
    n = c.net
    c.expect(n.get("dns_ok") is False and n.get("dns_error"), "dns_ok %r error %r" % (n.get("dns_ok"), n.get("dns_error")))
    c.expect(n.get("diag_ok") is True and n.get("diag_addr") == "localhost",
             "hello: ok=%r addr=%r" % (n.get("diag_ok"), n.get("diag_addr")))
    c.udpAll(lambda u: u.get("recv") == 4, "UDP through the fallback address")
    c.expect(n.get("seen_fetched") is True, "seen not fetched")
    c.hasFinding("warn", "Не работает DNS")
    c.hasFinding("ok", "UDP работает")
    c.noFinding("Нет интернета")
    return c


@scenario(bound=RUN_BOUND_S + 30)
def server_busy_then_admitted(w):
    w.site()
    # Busy for the first 15 s of the server's life: the stream test starts
    # a few seconds into the check and has to queue.
    w.diagd(["--busy-for=15"])
    c = run(w, bound=RUN_BOUND_S + 30)
    c.basicsOK()
    s = c.net.get("stream") or {}
    c.expect(not s.get("error"), "stream error %r" % s.get("error"))
    # It asks again every 3 s, so it waited at least once and not past the
    # busy time by more than one wait.
    c.between(s.get("queue_wait_sec"), 1, 15, "queue_wait_sec")
    c.expect(s.get("recv", 0) > 0, "stream received nothing after the queue")
    c.noFinding("не дошёл")
    return c


@scenario()
def server_too_many(w):
    w.site()
    w.diagd(["--always-too-many"])
    c = run(w)
    c.basicsOK()
    s = c.net.get("stream") or {}
    c.expect(s.get("error") == "слишком много проверок подряд — повторите через 10 минут",
             "stream error %r" % s.get("error"))
    c.expect(s.get("recv", 0) == 0 and not s.get("steps"), "no data expected: %r" % s)
    c.hasFinding("warn", "Поток видео от сервера проверки не дошёл")
    c.hasFinding("ok", "UDP работает")
    return c


@scenario()
def rate_limit_15mbit(w):
    w.site()
    w.diagd()
    # tbf on the server's way out: 10 Mbit/s fits, 20 Mbit/s does not.
    w.rateLimit(w.server, w.sdev, "15mbit")
    c = run(w)
    c.basicsOK()
    s = c.net.get("stream") or {}
    steps = s.get("steps") or []
    c.expect(s.get("max_ok_kbps") == 10000, "max_ok_kbps %r, want 10000" % s.get("max_ok_kbps"))
    c.expect(s.get("stopped") is True, "the stream should stop early: stopped=%r" % s.get("stopped"))
    c.expect(1 <= len(steps) < 5, "steps run %d, want fewer than 5" % len(steps))
    if len(steps) >= 2:
        c.between(steps[0].get("loss_pct"), 0, 1.9, "step 1 loss")
        c.expect(steps[1].get("loss_pct", 0) >= 2, "step 2 loss %r, want >= 2" % steps[1].get("loss_pct"))
        # What arrives at 20 Mbit/s is what tbf lets through: about 15.
        c.between(steps[1].get("mbps"), 12, 17, "step 2 received Mbit/s")
    c.hasFinding("warn", "Поток видео от сервера проверки проходит только до 10 Мбит/с")
    adv = (c.r.get("moonlight_advice") or {}).get("recommended") or {}
    c.expect(adv.get("bitrate_kbps") == 8000, "advised bitrate %r, want 8000 (0.8 x 10 Mbit/s)" % adv.get("bitrate_kbps"))
    c.hasFinding("ok", "UDP работает")
    return c


@scenario(bound=RUN_BOUND_S + 60)
def peer_sites(w):
    """One other site answers, one is unreachable (an address nobody has)."""
    w.site()
    w.addServerAddress(PEER_IP)
    w.diagd(["--no-stream"], bind=PEER_IP, name="peer")
    w.diagd(["--no-stream", "--peer", "Казань=%s:8790" % PEER_IP, "--peer", "Питер=%s:8790" % NOBODY_IP])
    c = run(w, bound=RUN_BOUND_S + 60)
    c.basicsOK()
    peers = {p.get("name"): p for p in c.net.get("peers") or []}
    c.expect(set(peers) == {"Казань", "Питер"}, "peers %r" % list(peers))
    ok = peers.get("Казань") or {}
    bad = peers.get("Питер") or {}
    c.expect(ok.get("ok") is True and all(u.get("recv") == 4 for u in ok.get("udp") or []) and ok.get("udp"),
             "Казань should answer fully: %r" % ok.get("error"))
    c.expect(bad.get("ok") is False and bad.get("error"), "Питер should fail with an error: %r" % bad.get("error"))
    c.hasFinding("ok", "Площадка «Казань» доступна")
    c.expect(any(f.get("level") == "error" and "«Питер»" in f.get("title", "") for f in c.findings()),
             "no error finding about «Питер»")
    return c


def targetScenario(flags, target, level, title):
    def body(w):
        w.site()
        w.diagd(["--no-stream"])
        if flags is not None:
            w.fakeHost(flags)
        c = run(w, env={"ZAVRO_TARGET": target})
        c.basicsOK()
        t = c.net.get("target")
        c.expect(t is not None and t.get("host") == target, "target %r" % t)
        c.hasFinding(level, title, areas=("target",))
        return c
    return body


SCENARIOS["target_up"] = (targetScenario([], PC_IP, "ok", "ПК %s отвечает" % PC_IP), RUN_BOUND_S)
SCENARIOS["target_half_up"] = (targetScenario(["--no-http"], PC_IP, "warn", "ПК %s отвечает частично" % PC_IP),
                               RUN_BOUND_S)
SCENARIOS["target_down"] = (targetScenario(None, NOBODY_IP, "error", "ПК %s недоступен" % NOBODY_IP), RUN_BOUND_S)
SCENARIOS["target_unknown"] = (targetScenario(None, "gaming-pc.invalid", "error", "ПК gaming-pc.invalid не найден"),
                               RUN_BOUND_S)

# Scenarios held back by a known fault elsewhere: name -> reason. They still
# run with --force, so whoever fixes the fault can see them pass.
KNOWN_FAULTS = {
}


# ------------------------------------------------------- 6. Entry point

def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bin", help="folder with zavro_check, zavro-diagd, zavro-site-stub, zavro-fake-host")
    ap.add_argument("--scenario")
    ap.add_argument("--out", help="folder for the report and the peers' logs")
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--force", action="store_true", help="run a scenario held back by a known fault")
    a = ap.parse_args()
    if a.list:
        for name in SCENARIOS:
            print(name)
        return 0
    if a.scenario not in SCENARIOS:
        log("unknown scenario %r" % a.scenario)
        return 2
    if a.scenario in KNOWN_FAULTS and not a.force:
        log("SKIPPED: %s" % KNOWN_FAULTS[a.scenario])
        return SKIP
    if os.geteuid() != 0:
        log("SKIPPED: needs root for network namespaces")
        return SKIP
    for tool in ("ip", "nft", "tc"):
        if not shutil.which(tool):
            log("SKIPPED: %s is not installed" % tool)
            return SKIP
    for prog in ("zavro_check", "zavro-diagd", "zavro-site-stub", "zavro-fake-host"):
        if not os.access(os.path.join(a.bin or "", prog), os.X_OK):
            log("SKIPPED: %s is not built in %s" % (prog, a.bin))
            return SKIP
    out = a.out or os.path.join("/tmp", "zv-e2e-%d" % os.getpid())
    out = os.path.join(out, a.scenario)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)

    fn, _ = SCENARIOS[a.scenario]
    world = World(os.path.abspath(a.bin), a.scenario, out)

    # CTest ends a test that runs too long with SIGTERM: tear down first.
    def onSignal(sig, _frame):
        world.teardown()
        sys.exit(1)
    signal.signal(signal.SIGTERM, onSignal)
    signal.signal(signal.SIGINT, onSignal)

    log("scenario %s (report and logs in %s)" % (a.scenario, out))
    try:
        with world:
            c = fn(world)
    except AssertionError as e:
        log("FAILED: %s" % e)
        return 1
    except RuntimeError as e:
        log("FAILED to build the world: %s" % e)
        return 1
    if c.failed:
        for f in c.failed:
            log("FAILED: %s" % f)
        return 1
    log("PASSED")
    return 0


if __name__ == "__main__":
    sys.exit(main())
