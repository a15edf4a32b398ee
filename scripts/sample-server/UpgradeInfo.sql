-- The sample middleware server's database "UpgradeInfo": where the server keeps its report templates.
CREATE TABLE IF NOT EXISTS PublicSet (OrganizationCode TEXT, SetName TEXT, SetValue1 TEXT);
DELETE FROM PublicSet WHERE OrganizationCode = 'nbsKorvane' AND SetName = '服务端报表保存目录';
INSERT INTO PublicSet VALUES ('nbsKorvane', '服务端报表保存目录', 'X:\ReportServer');
