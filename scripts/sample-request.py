#!/usr/bin/python3
"""Sends one request to a running Korvane and prints the greeting and the reply.

Usage: scripts/sample-request.py [--port 8889] [ACTION [PARAM_JSON]]
  scripts/sample-request.py getPrinters
  scripts/sample-request.py toPreview '{"productName":"p","companyName":"c","printType":"t","useRange":"u"}'
Needs Debian's python3-websockets (run with /usr/bin/python3).
"""
import argparse
import asyncio
import json

import websockets


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=8889)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("action", nargs="?", default="getBatchInterval")
    parser.add_argument("param", nargs="?", default=None)
    args = parser.parse_args()

    request = {"actionType": args.action, "requestId": "sample-1", "version": "1"}
    if args.param is not None:
        request["param"] = json.loads(args.param)
    async with websockets.connect(f"ws://{args.host}:{args.port}/") as ws:
        print("greeting:", await ws.recv())
        await ws.send(json.dumps(request, ensure_ascii=False))
        print("reply:   ", await asyncio.wait_for(ws.recv(), 30))


asyncio.run(main())
