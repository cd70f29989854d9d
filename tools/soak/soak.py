#!/usr/bin/env python3
"""Soak test: the real server with ravlin-bot clients for a long time.

Starts build/bin/ravlin-server in a temporary server directory (the freeroam example plus a
small resource that reports frame times), joins --clients bots that walk and send player
sync for --minutes, samples the server's resident memory, and prints joins kept, disconnects
by reason, relayed-sync delivery, frame time percentiles and RSS at start and end. Each
minute it also prints the server's own view from /metrics: the commands in its peers' ENet
queues, ENet's heap blocks and bytes, and the malloc heap's bytes in use and free (in use
growing means live memory grows; free growing means the allocator keeps freed memory).

Fails (exit 1) when a client dropped, or when RSS grew by more than --rss-growth (default
10 %) between the end of the warm-up and the end of the run.
"""

import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

MONITOR_META = """<meta>
	<info author="Ravlin Server" description="Soak test frame time monitor" type="script"/>
	<script src="monitor.lua" type="server" language="lua"/>
</meta>
"""

# Frame intervals (ms) of the last report period; a line per period, read back by this script.
MONITOR_LUA = """
local samples = {}
local elapsed = 0.0
addEventHandler("OnProcess", function(event, delta)
	samples[#samples + 1] = delta * 1000.0
	elapsed = elapsed + delta
	if elapsed >= 10.0 then
		table.sort(samples)
		local function at(p) return samples[math.max(1, math.ceil(#samples * p))] end
		print(string.format("soak-frames %d %.2f %.2f %.2f %.2f", #samples, at(0.5), at(0.99), at(0.999), samples[#samples]))
		samples = {}
		elapsed = 0.0
	end
end)
"""


def free_port(kind):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def memory_kinds(pid):
    """Resident KiB by kind of mapping: the malloc heap and anonymous maps, and the rest."""
    kinds = {"heap": 0, "anonymous": 0, "files": 0}
    try:
        with open(f"/proc/{pid}/smaps") as smaps:
            kind = "files"
            for line in smaps:
                fields = line.split()
                if len(fields) >= 5 and "-" in fields[0] and ":" in fields[3]:
                    name = fields[5] if len(fields) > 5 else ""
                    kind = "heap" if name == "[heap]" else "anonymous" if name == "" or name.startswith("[") else "files"
                elif fields and fields[0] == "Rss:":
                    kinds[kind] += int(fields[1])
    except OSError:
        pass
    return ", ".join(f"{k} {v}" for k, v in kinds.items())


# Lines of /metrics printed with each report: the transport's queues and ENet's heap use,
# and what the malloc heap has in use and keeps free.
TRANSPORT_METRICS = ("ravlin_network_queued_commands", "ravlin_network_peer_outgoing_max",
                     "ravlin_network_allocations_total", "ravlin_network_live_allocations", "ravlin_network_allocated_bytes", "ravlin_malloc_heap_bytes")


def transport_metrics(http_port):
    """The transport's gauges from the server's /metrics page, one short line."""
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{http_port}/metrics", timeout=5) as reply:
            text = reply.read().decode("utf-8", "replace")
    except OSError as error:
        return f"metrics unavailable ({error})"
    values = []
    for line in text.splitlines():
        if line.startswith(TRANSPORT_METRICS):
            name, _, value = line.rpartition(" ")
            name = name.replace("ravlin_network_", "").replace("ravlin_", "")
            name = re.sub(r'\{\w+="([^"]*)"\}', lambda m: "[" + m.group(1).replace(" ", "_") + "]", name)
            values.append(f"{name} {value}")
    return ", ".join(values)


def percentile(values, p):
    ordered = sorted(values)
    if not ordered:
        return 0.0
    return ordered[min(len(ordered) - 1, max(0, int(len(ordered) * p + 0.5) - 1))]


def main():
    top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(top, "build"))
    parser.add_argument("--minutes", type=float, default=float(os.environ.get("SOAK_MINUTES", "10")))
    parser.add_argument("--clients", type=int, default=int(os.environ.get("SOAK_CLIENTS", "127")))
    parser.add_argument("--rate", type=int, default=int(os.environ.get("SOAK_RATE", "10")))
    parser.add_argument("--warmup", type=float, default=60.0, help="seconds before the RSS baseline")
    parser.add_argument("--rss-growth", type=float, default=0.10)
    parser.add_argument("--multithreaded", action="store_true")
    args = parser.parse_args()

    server_binary = os.path.join(args.build, "bin", "ravlin-server")
    bot_binary = os.path.join(args.build, "bin", "ravlin-bot")
    for binary in (server_binary, bot_binary):
        if not os.access(binary, os.X_OK):
            sys.exit(f"soak: {binary} is missing; build first (make build)")

    duration = int(args.minutes * 60)
    warmup = min(args.warmup, duration / 2)
    port = free_port(socket.SOCK_DGRAM)
    directory = tempfile.mkdtemp(prefix="ravlin-soak-")
    try:
        shutil.copy(server_binary, directory)
        shutil.copytree(os.path.join(top, "examples", "server", "resources"), os.path.join(directory, "resources"))
        monitor = os.path.join(directory, "resources", "soakmonitor")
        os.makedirs(monitor)
        with open(os.path.join(monitor, "meta.xml"), "w") as f:
            f.write(MONITOR_META)
        with open(os.path.join(monitor, "monitor.lua"), "w") as f:
            f.write(MONITOR_LUA)
        http_port = free_port(socket.SOCK_STREAM)
        with open(os.path.join(directory, "server.xml"), "w") as f:
            f.write(f"""<server>
	<port>{port}</port>
	<httpport>{http_port}</httpport>
	<metrics>true</metrics>
	<metricsallow>127.0.0.1</metricsallow>
	<rconport>{free_port(socket.SOCK_STREAM)}</rconport>
	<maxplayers>127</maxplayers>
	<multithreaded>{'true' if args.multithreaded else 'false'}</multithreaded>
	<resources><resource src="freeroam"/><resource src="soakmonitor"/></resources>
</server>
""")
        server = subprocess.Popen([os.path.join(directory, "ravlin-server"), "-noinput"], cwd=directory,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                  errors="replace")
        frames = []
        log_tail = []

        def read_log():
            for line in server.stdout:
                plain = re.sub(r"\x1b\[[0-9;]*m", "", line).rstrip()
                match = re.search(r"soak-frames (\d+) ([\d.]+) ([\d.]+) ([\d.]+) ([\d.]+)", plain)
                if match:
                    frames.append(tuple(float(x) for x in match.groups()))
                log_tail.append(plain)
                del log_tail[:-200]

        reader = threading.Thread(target=read_log, daemon=True)
        reader.start()
        time.sleep(2.0)
        if server.poll() is not None:
            print("\n".join(log_tail))
            sys.exit("soak: the server did not start")

        rss_start = rss_kib(server.pid)
        print(f"soak: {args.clients} clients at {args.rate} Hz for {duration} s on port {port}; server RSS {rss_start} KiB")
        bot = subprocess.Popen([bot_binary, "--host", "127.0.0.1", "--port", str(port), "--clients", str(args.clients),
                                "--duration", str(duration), "--join", "--rate", str(args.rate), "--throttle"],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
        started = time.monotonic()
        rss_warm = 0
        rss_samples = []
        next_report = 60.0
        while bot.poll() is None:
            time.sleep(5.0)
            rss = rss_kib(server.pid)
            rss_samples.append(rss)
            elapsed = time.monotonic() - started
            if not rss_warm and elapsed >= warmup:
                rss_warm = rss
            if elapsed >= next_report:
                print(f"  {int(elapsed)} s: server RSS {rss} KiB, {memory_kinds(server.pid)}", flush=True)
                print(f"    {transport_metrics(http_port)}", flush=True)
                next_report += 60.0
        bot_output = bot.stdout.read()
        rss_end = rss_kib(server.pid)
        server.terminate()
        try:
            server.wait(timeout=20)
        except subprocess.TimeoutExpired:
            server.kill()

        print(bot_output.rstrip())
        joined = re.search(r"joined (\d+)", bot_output)
        relayed = re.search(r"relayed on path (\d+)/(\d+)", bot_output)
        disconnects = re.findall(r"disconnected with reason (\d+): (\d+)", bot_output)
        print(f"joins kept: {joined.group(1) if joined else '?'}/{args.clients}")
        print("disconnects by reason: " + (", ".join(f"{r}: {n}" for r, n in disconnects) or "none"))
        if relayed and int(relayed.group(2)):
            print(f"relayed sync delivered: {int(relayed.group(1)) / int(relayed.group(2)):.4%}")
        if frames:
            print("frame interval ms (includes the 5 ms sleep): p50 %.2f  p99 %.2f  p99.9 %.2f  max %.2f" % (
                percentile([f[1] for f in frames], 0.5), max(f[2] for f in frames), max(f[3] for f in frames),
                max(f[4] for f in frames)))
        growth = (rss_end - rss_warm) / rss_warm if rss_warm else 0.0
        print(f"server RSS KiB: start {rss_start}, after warm-up {rss_warm}, end {rss_end} (growth {growth:+.1%})")

        failures = []
        if bot.returncode != 0 or disconnects:
            failures.append("a client dropped or did not join")
        if growth > args.rss_growth:
            failures.append(f"RSS grew by {growth:.1%} after warm-up")
        if failures:
            print("soak: FAILED: " + "; ".join(failures))
            return 1
        print("soak: passed")
        return 0
    finally:
        shutil.rmtree(directory, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
