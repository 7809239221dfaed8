// The whole DirectShow base-class layer in one include.
#pragma once

#include "baseclasses/unknown.h"
#include "baseclasses/crit_sec.h"
#include "baseclasses/media_type.h"
