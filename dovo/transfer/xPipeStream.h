// The pipe stream lives in the foundation library (the log writer builds on it).
#pragma once
#include "dovo/xPipeStream.h"
