// The whole DirectShow base-class layer in one include.
#pragma once

#include "baseclasses/unknown.h"
#include "baseclasses/crit_sec.h"
#include "baseclasses/media_type.h"
#include "baseclasses/class_factory.h"
#include "baseclasses/registration.h"
#include "baseclasses/base_filter.h"
#include "baseclasses/base_pin.h"
#include "baseclasses/input_pin.h"
#include "baseclasses/output_pin.h"
#include "baseclasses/mem_allocator.h"
#include "baseclasses/seeking_pass_thru.h"
#include "baseclasses/transform_filter.h"
#include "baseclasses/property_page.h"
