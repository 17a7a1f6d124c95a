-- The region database behind the address pickers: provinces, their cities
-- and the cities' districts. The build turns this script into address.db.
--
-- Cities belong to the province whose ProSort equals their ProID; districts
-- to the city whose CitySort equals their CityID (CitySort is unique across
-- the whole table). Rows are deliberately not in sort order: the readers sort.
BEGIN TRANSACTION;

CREATE TABLE T_Province (
  ProName   TEXT NOT NULL,
  ProSort   INTEGER NOT NULL,
  ProRemark TEXT
);

CREATE TABLE T_City (
  CityName TEXT NOT NULL,
  ProID    INTEGER NOT NULL,
  CitySort INTEGER NOT NULL
);

CREATE TABLE T_Zone (
  ZoneID   INTEGER NOT NULL,
  ZoneName TEXT NOT NULL,
  CityID   INTEGER NOT NULL
);

INSERT INTO T_Province (ProName, ProSort, ProRemark) VALUES ('浙江省', 2, NULL);
INSERT INTO T_Province (ProName, ProSort, ProRemark) VALUES ('北京市', 1, NULL);
INSERT INTO T_Province (ProName, ProSort, ProRemark) VALUES ('陕西省', 4, NULL);
-- A province without cities.
INSERT INTO T_Province (ProName, ProSort, ProRemark) VALUES ('台湾省', 3, '暂无城市');

INSERT INTO T_City (CityName, ProID, CitySort) VALUES ('宁波市', 2, 3);
INSERT INTO T_City (CityName, ProID, CitySort) VALUES ('北京市', 1, 1);
-- A city without districts.
INSERT INTO T_City (CityName, ProID, CitySort) VALUES ('舟山市', 2, 4);
INSERT INTO T_City (CityName, ProID, CitySort) VALUES ('杭州市', 2, 2);
-- A name with a quote.
INSERT INTO T_City (CityName, ProID, CitySort) VALUES ('Xi''an', 4, 5);

INSERT INTO T_Zone (ZoneID, ZoneName, CityID) VALUES (2, '西城区', 1);
INSERT INTO T_Zone (ZoneID, ZoneName, CityID) VALUES (9, '雁塔区', 5);
INSERT INTO T_Zone (ZoneID, ZoneName, CityID) VALUES (1, '东城区', 1);
INSERT INTO T_Zone (ZoneID, ZoneName, CityID) VALUES (5, '西湖区', 2);
INSERT INTO T_Zone (ZoneID, ZoneName, CityID) VALUES (7, '江北区', 3);
INSERT INTO T_Zone (ZoneID, ZoneName, CityID) VALUES (3, '朝阳区', 1);
INSERT INTO T_Zone (ZoneID, ZoneName, CityID) VALUES (4, '上城区', 2);
INSERT INTO T_Zone (ZoneID, ZoneName, CityID) VALUES (6, '海曙区', 3);
INSERT INTO T_Zone (ZoneID, ZoneName, CityID) VALUES (8, '碑林区', 5);

COMMIT;
