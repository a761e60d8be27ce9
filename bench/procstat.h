// CPU time of the processes a benchmark runs under Wine, from /proc.
#pragma once

// utime + stime of a process, in seconds; 0 when it is gone.
double CpuSeconds(int pid);

// The wineserver of the current WINEPREFIX, or -1.
int WineserverPid();

// The program's and its wineserver's CPU from construction to Take().
class CpuMeter {
 public:
  explicit CpuMeter(int pid);
  struct Used {
    double program_s = 0, server_s = 0;
  };
  Used Take() const;

 private:
  int pid_, server_;
  double program0_, server0_;
};

// What a process holds, from /proc: threads, resident memory, open file descriptors
// (under Wine every open Windows handle of a file, port or event shows as one).
struct ProcessCounts {
  int threads = 0;
  long resident_kb = 0;
  int fds = 0;
};
ProcessCounts Counts(int pid);
