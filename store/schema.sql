-- The configuration database velmora.db as a fresh installation ships it.
-- No unique keys: the program deletes before it inserts and keeps several rows of
-- one kind (port-open rows of setttype 5, lists of filters), so a constraint here
-- would only make its own statements fail. Defaults live in the code: a missing row
-- reads as the setting's default.

CREATE TABLE IF NOT EXISTS SMX_SETTINGS (
  setttype   INTEGER,
  settdatai1 INTEGER,
  settdatas1 TEXT
);

CREATE TABLE IF NOT EXISTS SMX_COM_PORTS (
  idx                   INTEGER,
  active                INTEGER,
  inbuffer              INTEGER,
  outbuffer             INTEGER,
  baud                  INTEGER,
  databits              INTEGER,
  stopbits              INTEGER,
  parity                INTEGER,
  flowcontrol           INTEGER,
  readtimeout           INTEGER,
  terminator            TEXT,
  useoverlapped         INTEGER,
  setcts                INTEGER,
  setrts                INTEGER,
  inouteventsenabled    INTEGER,
  statuseventsenabled   INTEGER,
  preffix               TEXT,
  suffix                TEXT,
  enabled_mode_keyboard INTEGER,
  enabled_mode_file     INTEGER,
  enabled_mode_odbc     INTEGER,
  enabled_mode_dde      INTEGER,
  raw_device_name       TEXT
);

CREATE TABLE IF NOT EXISTS SMX_COM_PORT_FILTERS (
  filtertype      INTEGER,
  comport         INTEGER,
  filterdatai1    INTEGER,
  filterdatai2    INTEGER,
  filterdatas1    TEXT,
  filterdatas2    TEXT,
  fenabled        INTEGER,
  raw_device_name TEXT
);

CREATE TABLE IF NOT EXISTS SMX_COMMANDS (
  cmdName       TEXT,
  cmdCommand    TEXT,
  cmdHotkey     INTEGER,
  cmdPort       INTEGER,
  cmdType       INTEGER,
  cmdAutoValue  INTEGER,
  cmdAutoUnit   INTEGER,
  cmdCharDelay  INTEGER,
  cmdAppndCRFLF INTEGER,
  sort          INTEGER
);

CREATE TABLE IF NOT EXISTS SMX_SYNCCOMMANDS (
  cmdName       TEXT,
  cmdCommand    TEXT,
  cmdHotkey     INTEGER,
  cmdPort       INTEGER,
  cmdType       INTEGER,
  cmdAutoValue  INTEGER,
  cmdAutoUnit   INTEGER,
  cmdCharDelay  INTEGER,
  cmdAppndCRFLF INTEGER,
  sort          INTEGER
);

CREATE TABLE IF NOT EXISTS SMX_INI_LIKE (
  prop_group TEXT,
  prop_name  TEXT,
  prop_value TEXT
);

-- Lookups by slot and type; not unique, see above.
CREATE INDEX IF NOT EXISTS SMX_SETTINGS_TYPE ON SMX_SETTINGS (setttype);
CREATE INDEX IF NOT EXISTS SMX_COM_PORTS_IDX ON SMX_COM_PORTS (idx);
CREATE INDEX IF NOT EXISTS SMX_COM_PORT_FILTERS_TYPE ON SMX_COM_PORT_FILTERS (filtertype, comport);
