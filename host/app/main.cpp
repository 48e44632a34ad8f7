#include "host/app/Startup.h"

// Arguments are ignored: the program has no command line.
int main()
{
    return varnholt::run_host();
}
