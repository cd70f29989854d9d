#!/usr/bin/env python3
"""The server under real network load, beside what it is measured against.

Relaying: ravlin-bot clients at one spot send player sync at 30 Hz; the real server
(single-threaded and multithreaded) and a bare ENet relay with the same ENet settings
(bench/relay) pass it on. Over the bot's steady window this measures the process's CPU
per relayed sync entry, the bytes each client receives per second and the share of the
due sync that arrived. Queries: answers per second of the multithreaded server against
a plain UDP echo, with the same query load.

Writes the figures as JSON rows (figure, value, unit, target, ratio) to --out and
prints them as it goes.
"""

import argparse
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
SAMPLE_SECONDS = 0.1
SERVER = None  # --server: another server executable to measure
COMPRESSION = "rangecoder"  # --compression: the server's `compression` setting


def free_port():
    # A port free for both UDP (game, queries) and TCP (nothing else binds it here).
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class CpuSampler:
    """Samples a process's CPU time (user + system) against the system clock."""

    def __init__(self, pid):
        self.pid = pid
        self.samples = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def read(self):
        with open(f"/proc/{self.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS

    def run(self):
        while not self.stop.is_set():
            try:
                self.samples.append((time.time(), self.read()))
            except OSError:
                return
            time.sleep(SAMPLE_SECONDS)

    def between(self, start, end):
        self.stop.set()
        self.thread.join()
        inside = [cpu for t, cpu in self.samples if start <= t <= end]
        if len(inside) < 2:
            return None
        first = next(t for t, _ in self.samples if t >= start)
        last = [t for t, _ in self.samples if t <= end][-1]
        return (inside[-1] - inside[0]) * (end - start) / max(last - first, 1e-9)


def server_dir(build, port, multithreaded, clients, root):
    d = tempfile.mkdtemp(prefix="ravlin-load-", dir=root)
    with open(os.path.join(os.path.dirname(__file__), "..", "..", "examples", "server", "server.xml")) as f:
        xml = f.read()
    replace = {
        "<maxplayers>32</maxplayers>": f"<maxplayers>{max(clients, 1)}</maxplayers>",
        "<port>22000</port>": f"<port>{port}</port>",
        "<httpserver>true</httpserver>": "<httpserver>false</httpserver>",
        "<multithreaded>false</multithreaded>": f"<multithreaded>{'true' if multithreaded else 'false'}</multithreaded>",
        # The load measures answering, not the flood protection in front of it.
        "<queryburst>8</queryburst>": "<queryburst>0</queryburst>",
        "<querybudget>400</querybudget>": "<querybudget>0</querybudget>",
        "<compression>rangecoder</compression>": f"<compression>{COMPRESSION}</compression>",
    }
    for old, new in replace.items():
        if old not in xml:
            sys.exit(f"load.py: server.xml no longer holds {old}")
        xml = xml.replace(old, new)
    with open(os.path.join(d, "server.xml"), "w") as f:
        f.write(xml)
    shutil.copytree(os.path.join(os.path.dirname(__file__), "..", "..", "examples", "server", "resources"),
                    os.path.join(d, "resources"))
    return d


def wait_for_line(process, pattern, timeout=10):
    end = time.time() + timeout
    while time.time() < end:
        line = process.stdout.readline()
        if not line:
            time.sleep(0.01)
            continue
        if re.search(pattern, line):
            return True
    return False


def start_server(build, port, multithreaded, clients, root):
    d = server_dir(build, port, multithreaded, clients, root)
    # The server finds its configuration and resources beside its executable.
    executable = SERVER or os.path.join(build, "bin", "ravlin-server")
    try:
        os.link(executable, os.path.join(d, "ravlin-server"))
    except OSError:
        shutil.copy(executable, os.path.join(d, "ravlin-server"))
    process = subprocess.Popen([os.path.join(d, "ravlin-server")], cwd=d, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True)
    if not wait_for_line(process, "listening on port"):
        process.kill()
        sys.exit("load.py: the server did not start")
    threading.Thread(target=lambda: process.stdout.read(), daemon=True).start()
    return process, d


def start_relay(build, port):
    process = subprocess.Popen([os.path.join(build, "bin", "ravlin-relay"), "relay", "--port", str(port)],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if not wait_for_line(process, "listening"):
        process.kill()
        sys.exit("load.py: the relay did not start")
    return process


# One bot process keeps up with about this many clients receiving everyone's sync.
CLIENTS_PER_BOT = 16


def run_bots(build, port, clients, seconds, relay):
    """Runs the clients in several bot processes and combines their delivery windows."""
    processes = []
    for first in range(0, clients, CLIENTS_PER_BOT):
        count = min(CLIENTS_PER_BOT, clients - first)
        args = [os.path.join(build, "bin", "ravlin-bot"), "--port", str(port), "--clients", str(count),
                "--first", str(first), "--rate", "30", "--spread", "0.5", "--duration", str(seconds),
                "--relay" if relay else "--join"]
        processes.append(subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True))
    windows = []
    for process in processes:
        out = process.communicate(timeout=seconds + 60)[0]
        match = re.search(r"delivery window ([\d.]+) ([\d.]+) received (\d+) expected \d+ bytes (\d+) "
                          r"batches (\d+) clients (\d+)", out)
        if not match:
            continue  # this process never had all its clients sending: left out
        start, end, received, received_bytes, batches, count = (float(g) for g in match.groups())
        windows.append({"start": start, "end": end, "received": received, "bytes": received_bytes,
                        "batches": batches, "clients": count})
    if not windows:
        return None
    # Every client sends alike: each one is due every other client's batches while its
    # process's window is open.
    per_client_rate = sum(w["batches"] / (w["end"] - w["start"]) for w in windows) / sum(w["clients"] for w in windows)
    expected = sum(w["clients"] * (clients - 1) * per_client_rate * (w["end"] - w["start"]) for w in windows)
    received = sum(w["received"] for w in windows)
    start, end = max(w["start"] for w in windows), min(w["end"] for w in windows)
    if end <= start:
        return None
    # Scaled up to every client when a process was left out.
    share = clients / sum(w["clients"] for w in windows)
    received_rate = share * sum(w["received"] / (w["end"] - w["start"]) for w in windows)
    return {"start": start, "end": end, "received": received_rate * (end - start),
            "due_rate": clients * (clients - 1) * per_client_rate,
            "delivery": received / expected if expected else 0.0,
            "bytes_per_client": sum(w["bytes"] / (w["end"] - w["start"]) for w in windows) / sum(w["clients"] for w in windows),
            # What a delivered entry costs on the wire, whatever share arrived.
            "bytes_per_entry": sum(w["bytes"] for w in windows) / received if received else 0.0}


def measure_relaying(build, kind, clients, seconds, root):
    port = free_port()
    directory = None
    if kind == "relay":
        process = start_relay(build, port)
    else:
        process, directory = start_server(build, port, kind == "multithreaded", clients, root)
    sampler = CpuSampler(process.pid)
    try:
        bots = run_bots(build, port, clients, seconds, kind == "relay")
    finally:
        cpu = None
        process.terminate()
    if bots:
        cpu = sampler.between(bots["start"], bots["end"])
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
    if directory:
        shutil.rmtree(directory, ignore_errors=True)
    if not bots or cpu is None or bots["received"] == 0:
        return None
    bots["us_per_entry"] = cpu * 1e6 / bots["received"]
    bots["cores"] = cpu / (bots["end"] - bots["start"])
    return bots


def query_rate(build, port, seconds):
    out = subprocess.run([os.path.join(build, "bin", "ravlin-relay"), "query", "--port", str(port), "--window", "32",
                          "--seconds", str(seconds)], stdout=subprocess.PIPE, text=True, timeout=seconds + 30).stdout
    match = re.search(r"query: (\d+) answers/s", out)
    return float(match.group(1)) if match else 0.0


def measure_queries(build, seconds, root):
    port = free_port()
    echo = subprocess.Popen([os.path.join(build, "bin", "ravlin-relay"), "echo", "--port", str(port)],
                            stdout=subprocess.PIPE, text=True)
    wait_for_line(echo, "listening")
    echo_rate = query_rate(build, port, seconds)
    echo.terminate()
    echo.wait()
    port = free_port()
    server, directory = start_server(build, port, True, 32, root)
    server_rate = query_rate(build, port, seconds)
    server.terminate()
    server.wait()
    shutil.rmtree(directory, ignore_errors=True)
    return server_rate, echo_rate


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--out", required=True)
    parser.add_argument("--seconds", type=float, default=8.0)
    parser.add_argument("--server", help="measure this server executable instead of the build's")
    parser.add_argument("--compression", default="rangecoder",
                        help="the server's compression setting; several, comma-separated, are measured in turn")
    parser.add_argument("--clients", default="50,127", help="client counts, comma-separated")
    parser.add_argument("--no-queries", action="store_true", help="skip the query answers")
    args = parser.parse_args()
    global SERVER, COMPRESSION
    SERVER = os.path.abspath(args.server) if args.server else None
    build = os.path.abspath(args.build)
    compressions = args.compression.split(",")
    rows = []

    # ratio: the figure against its target, and whether it must stay below ("lower") or
    # reach ("higher") 1.
    def row(figure, value, unit, target, ratio, better="lower"):
        rows.append({"figure": figure, "value": value, "unit": unit, "target": target, "ratio": ratio,
                     "better": better})
        print(f"  {figure}: {value:.4g} {unit} (target {target}, ratio {ratio:.3f})" if ratio is not None
              else f"  {figure}: {value:.4g} {unit}", flush=True)

    with tempfile.TemporaryDirectory(prefix="ravlin-load-") as root:
        for clients in (int(c) for c in args.clients.split(",")):
            relay = measure_relaying(build, "relay", clients, args.seconds, root)
            if relay:
                row(f"bare relay, {clients} clients: CPU per relayed sync entry", relay["us_per_entry"], "us", "-", None)
                row(f"bare relay, {clients} clients: bytes/s per client", relay["bytes_per_client"], "B/s", "-", None)
                row(f"bare relay, {clients} clients: bytes per delivered entry", relay["bytes_per_entry"], "B", "-",
                    None)
                row(f"bare relay, {clients} clients: sync delivered", 100.0 * relay["delivery"], "%", "-", None)
            for compression in compressions:
                COMPRESSION = compression
                for kind in ("single-threaded", "multithreaded"):
                    # The default setting keeps its figures' names for the summary.
                    setting = "" if compression == "rangecoder" else f" ({compression})"
                    label = f"server {kind}{setting}, {clients} clients"
                    server = measure_relaying(build, kind, clients, args.seconds, root)
                    if not server:
                        row(f"{label}: no measurement", 0.0, "", "-", None)
                        continue
                    if relay:
                        row(f"{label}: CPU per relayed sync entry", server["us_per_entry"], "us", "<= 1.0x relay",
                            server["us_per_entry"] / relay["us_per_entry"])
                        row(f"{label}: bytes/s per client", server["bytes_per_client"], "B/s", "<= 1.1x relay",
                            server["bytes_per_client"] / relay["bytes_per_client"] / 1.1)
                        row(f"{label}: bytes per delivered entry", server["bytes_per_entry"], "B", "<= 1.1x relay",
                            server["bytes_per_entry"] / relay["bytes_per_entry"] / 1.1)
                    row(f"{label}: sync delivered", 100.0 * server["delivery"], "%", ">= 99.9 %",
                        server["delivery"] / 0.999, "higher")
                    row(f"{label}: cores used", server["cores"], "cores", "<= 1", server["cores"])
                    row(f"{label}: relayed sync entries due", server["due_rate"], "/s", "-", None)
        if not args.no_queries:
            COMPRESSION = compressions[0]
            server_rate, echo_rate = measure_queries(build, min(args.seconds, 3.0), root)
            row("query answers, multithreaded", server_rate, "/s", ">= 0.8x UDP echo",
                server_rate / echo_rate / 0.8 if echo_rate else 0.0, "higher")
            row("plain UDP echo", echo_rate, "/s", "-", None)

    with open(args.out, "w") as f:
        json.dump(rows, f, indent=1)


if __name__ == "__main__":
    main()
