/*
 * The steps of an element's psychoacoustic analysis and of its bit budget
 * and quantisation loop, by the names the frame flow uses, over the
 * building blocks that carry them out (transform and block switching,
 * psychoacoustic model, TNS, threshold adaptation, quantiser). Each step is
 * its building block: same arguments, same result.
 */
#pragma once

#include "aacenc_adj_thr.h"
#include "aacenc_psy.h"
#include "aacenc_quant.h"
#include "aacenc_tns.h"
#include "aacenc_transform.h"

#define AAC_STEP(step, block)                                           \
  template <class... A>                                                 \
  inline auto step(A&&... a)->decltype(block(static_cast<A&&>(a)...)) { \
    return block(static_cast<A&&>(a)...);                               \
  }

AAC_STEP(aac_adj_thr_init, aacenc_adj_thr_init)
AAC_STEP(aac_adjust_thresholds, aacenc_adjust_thresholds)
AAC_STEP(aac_adj_thr_set_dyn_bits, aacenc_adj_thr_set_dyn_bits)
AAC_STEP(aac_form_factor, aacenc_calc_form_factor)
AAC_STEP(aac_estimate_scalefactors, aacenc_estimate_scale_factors)
AAC_STEP(aac_quantize, aacenc_quantize_spectrum)
AAC_STEP(aac_dyn_bit_count, aacenc_dyn_bit_count)
AAC_STEP(aac_static_bits, aacenc_count_static_bits)
AAC_STEP(aac_qc_side_tables, aacenc_init_side_info_tabs)
AAC_STEP(aac_psy_conf_long, aacenc_psy_config_long)
AAC_STEP(aac_psy_conf_short, aacenc_psy_config_short)
AAC_STEP(aac_tns_conf_long, aacenc_tns_config_long)
AAC_STEP(aac_tns_conf_short, aacenc_tns_config_short)
AAC_STEP(aac_block_switch_init, aacenc_block_switching_init)
AAC_STEP(aac_block_switch, aacenc_block_switching)
AAC_STEP(aac_block_switch_sync, aacenc_sync_block_switching)
AAC_STEP(aac_transform, aacenc_transform)
AAC_STEP(aac_band_energy, aacenc_band_energy)
AAC_STEP(aac_band_energy_ms, aacenc_band_energy_ms)
AAC_STEP(aac_tns_detect, aacenc_tns_detect)
AAC_STEP(aac_tns_sync, aacenc_tns_sync)
AAC_STEP(aac_tns_encode, aacenc_tns_encode)
AAC_STEP(aac_spreading, aacenc_spreading_max)
AAC_STEP(aac_preecho_control, aacenc_pre_echo_control)
AAC_STEP(aac_group_short, aacenc_group_short_data)
AAC_STEP(aac_ms_stereo, aacenc_ms_stereo)
AAC_STEP(aac_psy_build_output, aacenc_build_psy_out)

#undef AAC_STEP
