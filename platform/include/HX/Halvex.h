// The platform layer in one include: text, bytes, JSON, files, system, libraries, synchronisation and the kernel.
#pragma once

#include "HX/Binary.h"
#include "HX/BinaryReader.h"
#include "HX/BinaryWriter.h"
#include "HX/Files.h"
#include "HX/JSON.h"
#include "HX/Library.h"
#include "HX/Limits.h"
#include "HX/Result.h"
#include "HX/StringView.h"
#include "HX/Sync.h"
#include "HX/System.h"
#include "VEL/Mutex.h"
#include "VEL/StackTrace.h"
#include "VEL/UnicodeString.h"
