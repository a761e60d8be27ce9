/* LD_PRELOAD shim for the Wine process in tests: gives pseudo-terminals the modem
 * lines and character formats of a serial port.
 *
 * A pty refuses the modem-line ioctls (ENOTTY). Wine's serial code needs them:
 * EscapeCommFunction(SETDTR...) and GetCommModemStatus fail with error 50, and
 * WaitCommEvent aborts at once with error 995 because its wait starts by reading
 * the line state and the interrupt counters. For a pty slave whose lines file
 * exists (see modemlines.h) this shim answers those requests from the file:
 *   TIOCMGET               program lines (DTR, RTS) | device lines (CTS, DSR, RNG, CAR)
 *   TIOCMSET/TIOCMBIS/BIC  the program lines
 *   TIOCGICOUNT            the device's line-change counters, all else zero
 *   TIOCSERGETLSR          transmitter empty once the pty's output queue is empty
 *   TIOCGSERIAL/TIOCSSERIAL  a custom divisor, which Wine uses for rates termios
 *                          cannot name (14400, 56000...)
 * Once the device side has closed its end (the pty hangs up) these fail with EIO,
 * as on a vanished USB adapter, so Wine's waits end instead of polling forever.
 * Everything else goes to the real ioctl.
 *
 * A pty also holds only 8 data bits without parity, and refuses (EINVAL) a change
 * of nothing but those. Wine reads the line back before each change, so the shim
 * keeps the data bits and parity itself: tcsetattr records the settings in the file
 * and hands the pty the rest, tcgetattr answers with the recorded data bits and parity.
 *
 * Environment: SMX_MODEM_DIR, the folder of the lines files; SMX_MODEM_LOG, when
 * set, a file that gets one line per answered request. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include "modemlines.h"

/* Unix98 pty slaves: /dev/pts/<n> is major 136 (up to 143 on old kernels), minor n. */
#define PTY_SLAVE_MAJOR_FIRST 136
#define PTY_SLAVE_MAJOR_LAST 143
#define PROGRAM_LINES (TIOCM_DTR | TIOCM_RTS)

typedef int (*ioctl_fn)(int, unsigned long, ...);

static ioctl_fn real_ioctl(void) {
  static ioctl_fn real;
  if (!real) real = (ioctl_fn)dlsym(RTLD_NEXT, "ioctl");
  return real;
}

/* The name of a request this shim answers, NULL for all others. */
static const char* modem_request(unsigned long request) {
  switch (request) {
    case TIOCMGET: return "TIOCMGET";
    case TIOCMSET: return "TIOCMSET";
    case TIOCMBIS: return "TIOCMBIS";
    case TIOCMBIC: return "TIOCMBIC";
    case TIOCGICOUNT: return "TIOCGICOUNT";
    case TIOCSERGETLSR: return "TIOCSERGETLSR";
    case TIOCGSERIAL: return "TIOCGSERIAL";
    case TIOCSSERIAL: return "TIOCSSERIAL";
    default: return NULL;
  }
}

static int pty_number(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return -1;
  unsigned int maj = major(st.st_rdev);
  if (maj < PTY_SLAVE_MAJOR_FIRST || maj > PTY_SLAVE_MAJOR_LAST) return -1;
  return (int)((maj - PTY_SLAVE_MAJOR_FIRST) * 256 + minor(st.st_rdev));
}

static struct smx_modem_lines* map_lines(int pty) {
  const char* dir = getenv("SMX_MODEM_DIR");
  if (!dir || !*dir) return NULL;
  char path[4096];
  snprintf(path, sizeof path, "%s/pts%d", dir, pty);
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return NULL;
  void* map = mmap(NULL, sizeof(struct smx_modem_lines), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return NULL;
  struct smx_modem_lines* lines = map;
  if (__atomic_load_n(&lines->magic, __ATOMIC_ACQUIRE) != SMX_MODEM_MAGIC) {
    munmap(map, sizeof *lines);
    return NULL;
  }
  return lines;
}

static int hung_up(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
}

static void log_request(int pty, const char* request, int result, unsigned int value) {
  const char* path = getenv("SMX_MODEM_LOG");
  if (!path || !*path) return;
  int saved = errno;
  FILE* f = fopen(path, "ae");
  if (f) {
    fprintf(f, "pid=%d pts%d %s result=%d value=0x%x\n", (int)getpid(), pty, request,
            result, value);
    fclose(f);
  }
  errno = saved;
}

static int answer(int fd, struct smx_modem_lines* lines, unsigned long request, void* arg,
                  unsigned int* logged) {
  if (hung_up(fd)) {
    errno = EIO;
    return -1;
  }
  uint32_t program = __atomic_load_n(&lines->program, __ATOMIC_ACQUIRE);
  switch (request) {
    case TIOCMGET: {
      uint32_t device = __atomic_load_n(&lines->device, __ATOMIC_ACQUIRE);
      *(int*)arg = (int)(program | (device & ~(uint32_t)PROGRAM_LINES));
      *logged = (unsigned int)*(int*)arg;
      return 0;
    }
    case TIOCMSET:
      program = (uint32_t)*(const int*)arg & PROGRAM_LINES;
      break;
    case TIOCMBIS:
      program |= (uint32_t)*(const int*)arg & PROGRAM_LINES;
      break;
    case TIOCMBIC:
      program &= ~((uint32_t)*(const int*)arg & PROGRAM_LINES);
      break;
    case TIOCGICOUNT: {
      struct serial_icounter_struct* count = arg;
      memset(count, 0, sizeof *count);
      count->cts = (int)__atomic_load_n(&lines->cts_changes, __ATOMIC_ACQUIRE);
      count->dsr = (int)__atomic_load_n(&lines->dsr_changes, __ATOMIC_ACQUIRE);
      count->rng = (int)__atomic_load_n(&lines->ring_changes, __ATOMIC_ACQUIRE);
      count->dcd = (int)__atomic_load_n(&lines->dcd_changes, __ATOMIC_ACQUIRE);
      *logged = (unsigned int)(count->cts + count->dsr + count->rng + count->dcd);
      return 0;
    }
    case TIOCSERGETLSR: {
      int queued = 0;
      if (real_ioctl()(fd, TIOCOUTQ, &queued) != 0) return -1;
      *(unsigned int*)arg = queued == 0 ? TIOCSER_TEMT : 0;
      *logged = *(unsigned int*)arg;
      return 0;
    }
    case TIOCGSERIAL: {
      struct serial_struct* serial = arg;
      memset(serial, 0, sizeof *serial);
      serial->type = PORT_16550A;
      serial->baud_base = SMX_MODEM_BAUD_BASE;
      serial->flags = (int)__atomic_load_n(&lines->serial_flags, __ATOMIC_ACQUIRE);
      serial->custom_divisor = (int)__atomic_load_n(&lines->custom_divisor, __ATOMIC_ACQUIRE);
      *logged = (unsigned int)serial->custom_divisor;
      return 0;
    }
    case TIOCSSERIAL: {
      const struct serial_struct* serial = arg;
      __atomic_store_n(&lines->custom_divisor, (uint32_t)serial->custom_divisor, __ATOMIC_RELEASE);
      __atomic_store_n(&lines->serial_flags, (uint32_t)serial->flags, __ATOMIC_RELEASE);
      *logged = (unsigned int)serial->custom_divisor;
      return 0;
    }
  }
  __atomic_store_n(&lines->program, program, __ATOMIC_RELEASE);
  *logged = program;
  return 0;
}

/* Every ioctl takes at most one argument, an int or a pointer, and glibc itself
 * reads it as a pointer-sized word; forwarding it that way keeps the call intact. */
int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);

  ioctl_fn real = real_ioctl();
  if (!real) {
    errno = ENOSYS;
    return -1;
  }
  const char* name = modem_request(request);
  if (!name) return real(fd, request, arg);
  int pty = pty_number(fd);
  if (pty < 0) return real(fd, request, arg);
  struct smx_modem_lines* lines = map_lines(pty);
  if (!lines) return real(fd, request, arg);
  unsigned int logged = 0;
  int result = answer(fd, lines, request, arg, &logged);
  int saved = errno;
  munmap(lines, sizeof *lines);
  log_request(pty, name, result, logged);
  errno = saved;
  return result;
}

/* The character format, which the pty does not keep. */
#define FORMAT_BITS (CSIZE | PARENB | PARODD | CMSPAR)
#define PTY_FORMAT CS8

int tcsetattr(int fd, int actions, const struct termios* settings) {
  static int (*real)(int, int, const struct termios*);
  if (!real) real = (int (*)(int, int, const struct termios*))dlsym(RTLD_NEXT, "tcsetattr");
  if (!real) {
    errno = ENOSYS;
    return -1;
  }
  int pty = pty_number(fd);
  struct smx_modem_lines* lines = pty < 0 ? NULL : map_lines(pty);
  if (!lines) return real(fd, actions, settings);
  struct termios held = *settings;
  held.c_cflag = (held.c_cflag & ~(tcflag_t)FORMAT_BITS) | PTY_FORMAT;
  int result = real(fd, actions, &held);
  int saved = errno;
  if (result == 0) {
    __atomic_store_n(&lines->c_iflag, (uint32_t)settings->c_iflag, __ATOMIC_RELAXED);
    __atomic_store_n(&lines->c_cflag, (uint32_t)settings->c_cflag, __ATOMIC_RELAXED);
    __atomic_store_n(&lines->speed, (uint32_t)cfgetospeed(settings), __ATOMIC_RELAXED);
    __atomic_store_n(&lines->line_set, 1u, __ATOMIC_RELEASE);
  }
  munmap(lines, sizeof *lines);
  log_request(pty, "tcsetattr", result, (unsigned int)settings->c_cflag);
  errno = saved;
  return result;
}

int tcgetattr(int fd, struct termios* settings) {
  static int (*real)(int, struct termios*);
  if (!real) real = (int (*)(int, struct termios*))dlsym(RTLD_NEXT, "tcgetattr");
  if (!real) {
    errno = ENOSYS;
    return -1;
  }
  int result = real(fd, settings);
  if (result != 0) return result;
  int saved = errno;
  int pty = pty_number(fd);
  struct smx_modem_lines* lines = pty < 0 ? NULL : map_lines(pty);
  if (lines) {
    if (__atomic_load_n(&lines->line_set, __ATOMIC_ACQUIRE)) {
      uint32_t format = __atomic_load_n(&lines->c_cflag, __ATOMIC_RELAXED) & FORMAT_BITS;
      settings->c_cflag = (settings->c_cflag & ~(tcflag_t)FORMAT_BITS) | format;
    }
    munmap(lines, sizeof *lines);
  }
  errno = saved;
  return result;
}
