"""Prints every non-empty cell of the first sheet of an xlsx file as one JSON object per line, read by openpyxl:
an independent reader of what the export wrote. Also prints the merged ranges and the column widths."""
import datetime
import json
import sys

import openpyxl

book = openpyxl.load_workbook(sys.argv[1])
sheet = book.worksheets[0]
for row in sheet.iter_rows():
    for cell in row:
        if cell.value is None:
            continue
        value = cell.value
        kind = type(value).__name__
        if isinstance(value, (datetime.date, datetime.datetime)):
            value = value.isoformat()
        print(json.dumps({"cell": cell.coordinate, "type": kind, "value": value, "format": cell.number_format},
                         ensure_ascii=False))
for merged in sheet.merged_cells.ranges:
    print(json.dumps({"merged": str(merged)}))
for letter, dimension in sorted(sheet.column_dimensions.items()):
    if dimension.width:
        print(json.dumps({"column": letter, "width": dimension.width}))
