// The duplex pipe lives in the foundation library (the log writer builds on it).
#pragma once
#include "dovo/xPipe.h"
