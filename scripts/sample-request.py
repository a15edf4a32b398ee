#!/usr/bin/python3
"""Sends one request to a running Korvane and prints the greeting and the reply.

Usage: scripts/sample-request.py [--port 8889] [ACTION [PARAM_JSON]]
  scripts/sample-request.py sample          (prints the sample server's template with three rows)
  scripts/sample-request.py getPrinters
  scripts/sample-request.py toPreview '{"productName":"p","companyName":"c","printType":"t","useRange":"u"}'
Needs Debian's python3-websockets (run with /usr/bin/python3).
"""
import argparse
import asyncio
import json

import websockets

# The template that scripts/run.sh serves from scripts/sample-server, with a few rows for its data set.
SAMPLE_PRINT = {
    "productName": "示例产品",
    "companyName": "示例公司",
    "printType": "出库单",
    "useRange": "A",
    "datasetList": {
        "dataset1": [
            {"Name": "苹果", "Qty": 3, "Price": 4.5},
            {"Name": "香蕉", "Qty": 12, "Price": 2.8},
            {"Name": "橙子", "Qty": 5, "Price": 6.0},
        ]
    },
}


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=8889)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("action", nargs="?", default="getBatchInterval")
    parser.add_argument("param", nargs="?", default=None)
    args = parser.parse_args()

    request = {"actionType": args.action, "requestId": "sample-1", "version": "1"}
    if args.action == "sample":
        request["actionType"] = "toPrint"
        request["param"] = SAMPLE_PRINT
    if args.param is not None:
        request["param"] = json.loads(args.param)
    async with websockets.connect(f"ws://{args.host}:{args.port}/") as ws:
        print("greeting:", await ws.recv())
        await ws.send(json.dumps(request, ensure_ascii=False))
        print("reply:   ", await asyncio.wait_for(ws.recv(), 30))


asyncio.run(main())
