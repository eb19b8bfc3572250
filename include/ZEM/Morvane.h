// Morvane: the whole exported interface.
#pragma once

#include "ZEM/CallId.h"
#include "ZEM/CallableId.h"
#include "ZEM/Callbacks.h"
#include "ZEM/Channel.h"
#include "ZEM/Commands.h"
#include "ZEM/Log.h"
#include "ZEM/Message.h"
#include "ZEM/MessageBalancer.h"
#include "ZEM/Node.h"
#include "ZEM/Pool.h"
#include "ZEM/Request.h"
#include "ZEM/RequestsMultiplexer.h"
#include "ZEM/Response.h"
#include "ZEM/Trace.h"
#include "ZEM/Version.h"
