// Resource identifiers shared by the program and its resource libraries, and the
// command ids of the terminal menu (the ones the code handles by number).
#pragma once
#define IDI_SERIMUX 101
#define IDI_SPLASH 201
#define IDB_LOGO 102  /* the tray menu's first item */

// The terminal dialog (bmps.dll) and its controls.
#define IDD_TERMINAL 300
#define IDR_TERMINAL_MENU 301
#define IDC_PAGES 400
#define IDC_LOG 401
#define IDC_PAGES_LABEL 402
#define IDC_PORT_CHECK0 410   /* 410..419: the ten check boxes of a page */
#define IDC_PORT_BUTTON0 420  /* 420..429: their settings buttons */
#define IDC_PORT_LABEL0 430   /* 430..439: their labels */
#define IDC_PORT_ACTIVITY0 440  /* 440..449: their activity lights */
#define PORT_ROWS 10

// Terminal menu: the program's fixed command numbers.
#define IDM_LOAD_WITH_WINDOWS 220
#define IDM_BEEP_ON_GOOD_READ 221
#define IDM_REMOVE_CR 222
#define IDM_REMOVE_NON_NUMERIC 223
#define IDM_REMOVE_NON_ALNUM 225
#define IDM_RUN_MINIMIZED 227
#define IDM_LOG_FILE_NAMES 228
#define IDM_MODE_KEYSTROKES 230
#define IDM_MODE_LOG_FILE 231
#define IDM_MODE_DDE 232
#define IDM_SEND_TEXT 249
#define IDM_CAPTURE_SWITCH 2222
#define IDM_CASE_UPPER 3333
#define IDM_CASE_LOWER 3334
#define IDM_CASE_TOGGLE 3335
#define IDM_CASE_SWAP 3336
#define IDM_DETECT_PORTS 3678
#define IDM_ABOUT 5000
#define IDM_HELP_OVERVIEW 5003
#define IDM_SYNC_COMMANDS 5505
#define IDM_MANUAL_COMMAND1 5601  /* 5601..5611 */
#define IDM_REMOVE_DUPLICATES 6313
#define IDM_ERROR_LIST 6789
#define IDM_MODE_ODBC 7780
#define IDM_ODBC_LINK 7781

// Terminal menu: commands of our own numbering.
#define IDM_COMMAND_WIZARD 5510
#define IDM_COMMAND_EDITOR 5511
#define IDM_KEYBOARD_SETTINGS 5520
#define IDM_DDE_SETUP 5521
#define IDM_NETWORK_SETUP 5522
#define IDM_EXPORT_SETTINGS 5530
#define IDM_IMPORT_SETTINGS 5531
#define IDM_VIEW_TEXT 5540  /* 5540..5543: CHAR_TRANSLATION 0..3 */
#define IDM_VIEW_HEX 5541
#define IDM_VIEW_DECIMAL 5542
#define IDM_VIEW_OCTAL 5543
#define IDM_FILTER_REMOVE_LIST 5550
#define IDM_FILTER_REPLACE_LIST 5551
#define IDM_FILTER_FIRST_LAST 5552
#define IDM_FILTER_PREFIX 5553
#define IDM_FILTER_SUFFIX 5554
#define IDM_CLOSE_TERMINAL 5560

// The port settings dialog (bmps.dll).
#define IDD_PORT_SETTINGS 310
#define IDC_PS_BAUD 501
#define IDC_PS_PARITY 502
#define IDC_PS_DATABITS 503
#define IDC_PS_STOPBITS 504
#define IDC_PS_FLOW 505
#define IDC_PS_DTR 506
#define IDC_PS_RTS 507
#define IDC_PS_OVERLAPPED 508
#define IDC_PS_INBUFFER 509
#define IDC_PS_OUTBUFFER 510
#define IDC_PS_TERMINATOR 511
#define IDC_PS_QUIET 512
#define IDC_PS_DESCRIPTION 513
#define IDC_PS_HELP 514
#define IDC_PS_LINE_LABEL0 520  /* 520..526: the captions of the line settings */

// The send-text dialog (bmps.dll).
#define IDD_SEND_TEXT 320
#define IDC_ST_PORT 601
#define IDC_ST_TEXT 602
#define IDC_ST_CRLF 603
#define IDC_ST_DELAY 604
#define IDC_ST_SEND 605

// The command wizard, the command editor and the synchronized-commands dialog (bmps.dll).
#define IDD_COMMAND_WIZARD 340
#define IDD_COMMAND_EDITOR 341
#define IDD_SYNC_COMMANDS 342
#define IDC_CW_PROMPT 750
#define IDC_CW_NAME 751
#define IDC_CW_PORT 752
#define IDC_CW_MANUAL 753
#define IDC_CW_AUTOMATIC 754
#define IDC_CW_HOTKEY_LABEL 755
#define IDC_CW_HOTKEY 756
#define IDC_CW_EVERY_LABEL 757
#define IDC_CW_COUNT 758
#define IDC_CW_UNIT 759
#define IDC_CW_TEXT 760
#define IDC_CW_DELAY_LABEL 761
#define IDC_CW_DELAY 762
#define IDC_CW_CRLF 763
#define IDC_CW_SUMMARY 764
#define IDC_CW_BACK 765
#define IDC_CW_NEXT 766
#define IDC_CW_NO_PORT 767
#define IDC_CE_LIST 780
#define IDC_CE_NAME 781
#define IDC_CE_TEXT 782
#define IDC_CE_TYPE 783
#define IDC_CE_HOTKEY 784
#define IDC_CE_COUNT 785
#define IDC_CE_UNIT 786
#define IDC_CE_DELAY 787
#define IDC_CE_CRLF 788
#define IDC_CE_SAVE 789
#define IDC_CE_DELETE 790
#define IDC_CE_SEND 791
#define IDC_CE_PORT 792
#define IDC_SC_LIST 800
#define IDC_SC_PORTS 801
#define IDC_SC_COUNT 802
#define IDC_SC_UNIT 803
#define IDC_SC_TEXT 804
#define IDC_SC_NEW 805
#define IDC_SC_SAVE 806
#define IDC_SC_DELETE 807

// The about window (splash.dll), also shown as the splash window at start.
#define IDD_ABOUT 210
#define IDC_ABOUT_TEXT 211
#define IDC_ABOUT_ICON 212

// Ranges of the settings dialogs (bmps.dll), one per group:
//   filter dialogs                  templates 330..339, controls 700..749
//   command wizard, editor, sync    templates 340..349, controls 750..829
//   keyboard, log names, DDE, MQTT  templates 370..379, controls 850..949

// The keystroke settings dialog (bmps.dll).
#define IDD_KEYBOARD_SETTINGS 370
#define IDC_KB_DELAY 850
#define IDC_KB_CAPS 851
#define IDC_KB_KEYS 852
#define IDC_KB_HANDLER 853

// The log file names dialog (bmps.dll).
#define IDD_LOG_NAMES 371
#define IDC_LN_FOLDER 860
#define IDC_LN_BROWSE 861
#define IDC_LN_FILE 862
#define IDC_LN_TOKENS 863
#define IDC_LN_DEFAULTS 864

// The DDE setup dialog (bmps.dll).
#define IDD_DDE_SETUP 372
#define IDC_DS_SERVER 880
#define IDC_DS_CLIENT 881
#define IDC_DS_APPLICATION 882
#define IDC_DS_TOPIC 883
#define IDC_DS_COMMAND 884
#define IDC_DS_TRANSACTION 885
#define IDC_DS_REPLACE 886
#define IDC_DS_HELP 887

// The network (MQTT) dialog (bmps.dll).
#define IDD_NETWORK_SETUP 373
#define IDC_MQ_ENABLED 920
#define IDC_MQ_HOST 921
#define IDC_MQ_PORT 922
#define IDC_MQ_TLS 923
#define IDC_MQ_CA_FILE 924
#define IDC_MQ_BROWSE 925
#define IDC_MQ_USER 926
#define IDC_MQ_PASSWORD 927
#define IDC_MQ_CLIENT_ID 928
#define IDC_MQ_STATION 929
#define IDC_MQ_TOPIC 930
#define IDC_MQ_PAYLOAD 931
#define IDC_MQ_QOS 932
#define IDC_MQ_RETAIN 933
#define IDC_MQ_OUTBOX 934
#define IDC_MQ_PORTS 935
#define IDC_MQ_COMMAND_PORTS 936
#define IDC_MQ_TEST 937
#define IDC_MQ_RESULT 938

// The filter dialogs (bmps.dll): templates 330..339, controls 700..749.
#define IDD_FILTER_REMOVE 330
#define IDD_FILTER_REPLACE 331
#define IDD_FILTER_FIRST_LAST 332
#define IDD_FILTER_PREFIX 333
#define IDD_FILTER_SUFFIX 334
#define IDC_FLT_ALL_PORTS 700   /* the line that says the filters apply to all ports */
#define IDC_FLT_LIST 701
#define IDC_FLT_FIND 702
#define IDC_FLT_REPLACE 703
#define IDC_FLT_SCOPE_ALL 704
#define IDC_FLT_SCOPE_FIRST 705
#define IDC_FLT_FIRST_BYTES 706
#define IDC_FLT_SCOPE_LAST 707
#define IDC_FLT_LAST_BYTES 708
#define IDC_FLT_ADD 709
#define IDC_FLT_DELETE 710
#define IDC_FLT_FIRST_CAPTION 711
#define IDC_FLT_FIRST_N 712
#define IDC_FLT_LAST_CAPTION 713
#define IDC_FLT_LAST_N 714
#define IDC_FLT_TEXT 715        /* prefix or suffix */
