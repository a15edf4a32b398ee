/*
 * Entry point that returns whatever KorvaneMain::Run makes of the command line.
 */
#include "service/app/KorvaneMain.h"

int main(int argc, char* argv[])
{
    return KorvaneMain::Run(argc, argv);
}
