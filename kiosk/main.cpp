// quelp-kiosk's entry: the command line, then the kiosk, whose status becomes the process's.
#include "kiosk/kiosk.h"

int main(int argc, char** argv) {
    KIOSK_OPTIONS options;
    int status = parse_kiosk_options(argc, argv, &options);
    return status >= 0 ? status : run_kiosk(options);
}
