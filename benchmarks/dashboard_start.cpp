// The installer's own start, as main() runs it, with the first-frame probe linked in.
#include "app/startup.h"

int main(int argc, char** argv)
{
    return runInstaller(argc, argv);
}
