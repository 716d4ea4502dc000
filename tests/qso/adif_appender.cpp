// Appends QSO records to a log as fast as it can, numbering them, until it is killed; for the
// test that kills it at random moments. Prints "ready" once the first record is written.
#include <cstdio>
#include <string>

#include "qso/adif.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    for (long n = 0;; ++n) {
        qso::QsoRecord record;
        record.call = "JA" + std::to_string(n % 10) + "ABC";
        record.freq_mhz = 7.041;
        record.band = "40m";
        record.rst_sent = "-05";
        record.rst_rcvd = "+03";
        record.rx_snr = -4.5;
        record.af_hz = 1500;
        // A long comment-like value makes each record span several pages of a write now and then.
        record.mode = n % 7 == 0 ? std::string(9000, 'T') : "TBSK";
        qso::append_adif(argv[1], record);
        if (n == 0) {
            std::puts("ready");
            std::fflush(stdout);
        }
    }
}
