/*
 * Storage for the two start-up values; both stay empty until LeIni fills them.
 */
#include "Globals.h"

std::string PastaExe;
std::string IPServidor;
