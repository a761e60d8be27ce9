// One station of a fleet: serimux installed in this process's Wine prefix (the slot in
// CTEST_RESOURCE_GROUP_0_WINE), publishing COM5's records to a broker on 127.0.0.1 under
// its own station name. Started by the fleet test for each station but its own.
//   fleetstation <broker port> <station> <records> <stop file>
// Prints "SENT" once every record went through the pipeline, ends serimux when the stop
// file appears, and exits 0 when all went well.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "harness/installation.h"
#include "harness/wine_harness.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: fleetstation <broker port> <station> <records> <stop file>\n");
    return 1;
  }
  const std::string port = argv[1], station = argv[2], stop = argv[4];
  const int records = atoi(argv[3]);
  wine::Installation inst("mqtt-fleet-" + station);
  inst.LogPorts({5});
  inst.Publish(atoi(port.c_str()), station, "5");
  inst.SetMqtt("PAYLOAD", "JSON");
  wine::VirtualComPort com5(5);
  wine::Running serimux(inst, {5});
  if (!serimux.ready()) {
    fprintf(stderr, "%s: COM5 did not open in %s\n", station.c_str(), wine::Prefix().c_str());
    return 2;
  }
  for (int i = 1; i <= records;) {
    std::string bytes;
    for (int k = 0; k < 20 && i <= records; ++k, ++i) bytes += station + " " + std::to_string(i) + "\r\n";
    com5.Write(bytes);
    usleep(10 * 1000);
  }
  if (!serimux.WaitForEchoes(5, records, 60000)) {
    fprintf(stderr, "%s: not every record went through\n", station.c_str());
    return 3;
  }
  printf("SENT\n");
  fflush(stdout);
  for (int waited = 0; access(stop.c_str(), F_OK) != 0; waited += 100) {
    if (waited > 180000) return 4;
    usleep(100 * 1000);
  }
  serimux.Exit();
  return 0;
}
