#!/usr/bin/python3
# A tunnel client for tests, installed as the data folder's frpc_linux_amd64 and shipped in
# the fake service's client archive.
#
#   frpc_linux_amd64 -v                      prints the version and ends with status 0
#   frpc_linux_amd64 -u TOKEN -p ID [flags]  runs tunnel ID until it is killed
#
# A run reports its argument list and process id to the fake service (the dev_api address
# of the record named by PELIMOR_DEPLOYMENT), which answers how this tunnel behaves and
# whether TOKEN is the user's token. Journeys set the behaviour through
# /__control/client and read the reported runs from /__control/client/runs.
import json
import os
import signal
import sys
import time
import urllib.request

VERSION = "0.51.0"


def out(text, stream=sys.stdout):
    data = text if isinstance(text, bytes) else text.encode("utf-8")
    stream.buffer.write(data + b"\n")
    stream.buffer.flush()


def fail(reason):
    out(f"启动失败: {reason}")
    sys.exit(1)


def ask_service(argv, tunnel):
    try:
        with open(os.environ["PELIMOR_DEPLOYMENT"], encoding="utf-8") as f:
            base = json.load(f)["dev_api"]
        body = json.dumps({"argv": argv, "pid": os.getpid(), "tunnel": tunnel}).encode("utf-8")
        request = urllib.request.Request(base + "/__control/client/run", data=body,
                                         headers={"Content-Type": "application/json"})
        # Straight to the service, whatever proxies the environment names.
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(request, timeout=10) as answer:
            return json.load(answer)
    except (KeyError, OSError, ValueError) as e:
        fail(f"无法连接服务: {e}")


def heartbeat(tunnel):
    n = 0
    while True:
        n += 1
        out(f"[I] [control.go:170] [{tunnel}] heartbeat {n}")
        time.sleep(1)


def main():
    argv = sys.argv[1:]
    if argv == ["-v"]:
        out(VERSION)
        return
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    options = dict(zip(argv[::2], argv[1::2]))
    tunnel = options.get("-p", "")
    plan = ask_service(argv, tunnel)
    if not plan.get("token_ok"):
        fail("用户 token 无效")

    success = f"[I] [proxy_manager.go:144] [{tunnel}] start proxy success"
    behaviour = plan.get("behaviour", "success")
    if behaviour == "fail":
        fail(plan.get("reason") or "隧道不存在或已被禁用")
    if behaviour == "silent":
        while True:
            time.sleep(3600)
    if behaviour == "late":
        time.sleep(plan.get("delay_ms", 3000) / 1000)
    elif behaviour == "stderr":
        out(f"[W] [service.go:301] [{tunnel}] 本地服务暂时无法连接，稍后重试", sys.stderr)
    elif behaviour == "sgr":
        out(f"\x1b[1;34m[I]\x1b[0m [proxy_manager.go:144] \x1b[32m[{tunnel}] start proxy success\x1b[0m")
        out(f"\x1b[38;5;208m[W]\x1b[0m \x1b[38;2;255;0;0;48;2;0;0;0m[{tunnel}] 红底\x1b[39;49m 默认 \x1b[9m删除线\x1b[0m")
        heartbeat(tunnel)
    elif behaviour == "markup":
        out(f"[I] [{tunnel}] <b>粗体</b> & <script>alert(1)</script> <img src=x onerror=alert(2)> \"引号\" 'a'")
    elif behaviour == "bytes":
        out(f"[I] [{tunnel}] bad bytes: ".encode() + b"\xff\xfe \xc3\x28 \xe4\xbd end")
    out(success)
    heartbeat(tunnel)


if __name__ == "__main__":
    main()
