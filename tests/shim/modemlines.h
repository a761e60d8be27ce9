/* The modem lines and line settings of one virtual COM port, shared between the
 * modem shim inside the Wine process and the test that plays the device: a file of
 * this layout, mapped by both sides, named <SMX_MODEM_DIR>/pts<n> after the pty's
 * slave /dev/pts/<n>. Each side writes only its own fields, so neither needs a lock. */
#ifndef SMX_MODEMLINES_H
#define SMX_MODEMLINES_H

#include <stdint.h>

#define SMX_MODEM_MAGIC 0x4d584d53u /* "SMXM" */

struct smx_modem_lines {
  uint32_t magic;
  /* Written by the shim: TIOCM_DTR and TIOCM_RTS as the program last set them. */
  uint32_t program;
  /* Written by the device side: TIOCM_CTS, TIOCM_DSR, TIOCM_RNG and TIOCM_CAR. */
  uint32_t device;
  /* Written by the device side: how often each input line changed. Wine's comm-event
   * wait compares these counters (TIOCGICOUNT) to raise EV_CTS, EV_DSR, EV_RING, EV_RLSD. */
  uint32_t cts_changes, dsr_changes, ring_changes, dcd_changes;
  /* Written by the shim: the line settings as the program last set them. The pty
   * itself keeps only part: it forces 8 data bits without parity, and it has no
   * custom divisor for rates such as 14400 that termios cannot name. */
  uint32_t line_set; /* 1 once the program configured the line */
  uint32_t c_iflag, c_cflag, speed;  /* termios; speed is the B* code */
  uint32_t serial_flags, custom_divisor; /* TIOCSSERIAL */
};

/* The base clock the shim reports for custom divisors: every rate of a Windows
 * baud list that termios lacks (14400, 56000, 128000, 256000) divides it exactly. */
#define SMX_MODEM_BAUD_BASE 16128000

#endif
