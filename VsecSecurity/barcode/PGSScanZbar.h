// The zbar C interface under the readers' namespace. In C++ zbar declares
// its C functions and types inside namespace zbar; the readers use the ones
// below by their C names (zbar's C++ classes are not brought in).
#pragma once

#include <zbar.h>

namespace vsec {

using zbar::ZBAR_CFG_ENABLE;
using zbar::ZBAR_NONE;
using zbar::ZBAR_PARTIAL;
using zbar::zbar_config_t;
using zbar::zbar_get_symbol_name;
using zbar::zbar_image_create;
using zbar::zbar_image_free_data;
using zbar::zbar_image_get_crop;
using zbar::zbar_image_get_data;
using zbar::zbar_image_get_data_length;
using zbar::zbar_image_get_format;
using zbar::zbar_image_get_sequence;
using zbar::zbar_image_get_size;
using zbar::zbar_image_get_symbols;
using zbar::zbar_image_get_userdata;
using zbar::zbar_image_ref;
using zbar::zbar_image_scanner_create;
using zbar::zbar_image_scanner_destroy;
using zbar::zbar_image_scanner_enable_cache;
using zbar::zbar_image_scanner_get_config;
using zbar::zbar_image_scanner_get_results;
using zbar::zbar_image_scanner_set_config;
using zbar::zbar_image_scanner_t;
using zbar::zbar_image_set_crop;
using zbar::zbar_image_set_data;
using zbar::zbar_image_set_format;
using zbar::zbar_image_set_sequence;
using zbar::zbar_image_set_size;
using zbar::zbar_image_set_symbols;
using zbar::zbar_image_set_userdata;
using zbar::zbar_image_t;
using zbar::zbar_parse_config;
using zbar::zbar_scan_image;
using zbar::zbar_symbol_get_components;
using zbar::zbar_symbol_get_configs;
using zbar::zbar_symbol_get_count;
using zbar::zbar_symbol_get_data;
using zbar::zbar_symbol_get_data_length;
using zbar::zbar_symbol_get_loc_size;
using zbar::zbar_symbol_get_loc_x;
using zbar::zbar_symbol_get_loc_y;
using zbar::zbar_symbol_get_modifiers;
using zbar::zbar_symbol_get_orientation;
using zbar::zbar_symbol_get_quality;
using zbar::zbar_symbol_get_type;
using zbar::zbar_symbol_next;
using zbar::zbar_symbol_ref;
using zbar::zbar_symbol_set_first_symbol;
using zbar::zbar_symbol_set_first_unfiltered;
using zbar::zbar_symbol_set_get_size;
using zbar::zbar_symbol_set_ref;
using zbar::zbar_symbol_set_t;
using zbar::zbar_symbol_t;
using zbar::zbar_symbol_type_t;

}  // namespace vsec
