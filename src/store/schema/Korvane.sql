-- The delivered local database. The programs create `version` and `print` themselves (schema check);
-- the two tables below must exist in the file they open.

-- Error log: written by both programs' error handlers, purged by Korvane after 30 days.
-- ErrTime is never written by the programs: the database stamps the local insertion time.
CREATE TABLE ErrRecord (
    ProductName  TEXT,
    TotalCompany TEXT,
    Operator     TEXT,
    ErrType      TEXT,
    ErrInfo      TEXT,
    ErrTime      DATETIME DEFAULT (datetime('now', 'localtime'))
);

-- Printer bound to a report (product, company, print type, scope of use). Rows are looked up by the four
-- key texts ignoring letter case, as the original database compared them; duplicates are allowed.
CREATE TABLE ReportBind (
    ProductName  TEXT COLLATE NOCASE,
    TotalCompany TEXT COLLATE NOCASE,
    PrintType    TEXT COLLATE NOCASE,
    UseRange     TEXT COLLATE NOCASE,
    PrinterName  TEXT COLLATE NOCASE
);
CREATE INDEX ReportBindKey ON ReportBind (ProductName, TotalCompany, PrintType, UseRange);
