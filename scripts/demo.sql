-- Demo configuration for run.sh: a scale on COM5 whose records go to a log file.
INSERT INTO SMX_SETTINGS (setttype, settdatai1) VALUES (4, 1);       -- read mode: log file
INSERT INTO SMX_SETTINGS (setttype, settdatai1) VALUES (5, 5);       -- COM5 was open: reopen it
INSERT INTO SMX_INI_LIKE (prop_group, prop_name, prop_value) VALUES ('APPGLOBALS', 'LOGDIRNAME', 'C:\Serimux\logs');
INSERT INTO SMX_INI_LIKE (prop_group, prop_name, prop_value) VALUES ('APPGLOBALS', 'LOGFILENAME', 'SMX_LOG$COMPORT.TXT');
INSERT INTO SMX_COM_PORTS (idx, active, inbuffer, outbuffer, baud, databits, stopbits, parity,
  flowcontrol, readtimeout, terminator, useoverlapped, setcts, setrts, inouteventsenabled,
  statuseventsenabled, preffix, suffix, enabled_mode_keyboard, enabled_mode_file,
  enabled_mode_odbc, enabled_mode_dde, raw_device_name)
VALUES (5, 1, 0, 0, 9600, 8, 0, 0, 1, 500, '{13}{10}', 1, 1, 1, 0, 0, '', '', 0, 1, 0, 0, 'COM5');
-- Each record is stamped with the date and time it was received.
INSERT INTO SMX_COM_PORT_FILTERS (filtertype, comport, filterdatas1, fenabled, raw_device_name)
VALUES (13, 5, '{YEAR}-{MONTH}-{DAY} {HOUR}:{MINUTE}:{SECOND} ', 1, 'COM5');
