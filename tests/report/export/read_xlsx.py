"""Prints every non-empty cell of the first sheet of an xlsx file as one JSON object per line, read by openpyxl:
an independent reader of what the export wrote. Also prints the merged ranges, the column widths and the page set-up."""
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
setup = sheet.page_setup
print(json.dumps({"pageSetup": {"fitToPage": bool(sheet.sheet_properties.pageSetUpPr
                                                  and sheet.sheet_properties.pageSetUpPr.fitToPage),
                                # absent: the format's defaults, one page each way
                                "fitToWidth": 1 if setup.fitToWidth is None else int(setup.fitToWidth),
                                "fitToHeight": 1 if setup.fitToHeight is None else int(setup.fitToHeight),
                                "paperSize": int(setup.paperSize or 0), "orientation": setup.orientation}}))
