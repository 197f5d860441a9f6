// DCF pending lists.
#include "src/mw/dmf/dcf_pending.h"

#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/wstr.h"
#include "src/mw/dmf/dcf_util.h"

namespace {

int free_node(dcf_pending* n) { return mw_mpl_rel(MW_POOL_GENERAL, n); }

// The name with `tag` inserted before its extension.
void with_tag(const char16_t* name, const char16_t* tag, char16_t* out) {
  wstr_cpy(out, name);
  char16_t* dot = wstr_rchr(out, u'.');
  const char16_t* ext = wstr_rchr(name, u'.');
  if (dot) *dot = 0;
  wstr_cat(out, tag);
  if (ext) wstr_cat(out, ext);
}

// Renames an orphan out of the DCF name space: name_bak.ext, else
// name_b00.ext .. name_b99.ext. 0 or -1.
int rename_orphan(const char16_t* folder, const char16_t* name, char16_t* buf, bool first_node) {
  char16_t from[DCF_PATH];
  wstr_cpy(from, folder);
  wstr_cat(from, name);
  with_tag(name, u"_bak", buf);
  if (ff_rename(from, buf) == 0) return 0;
  for (uint32_t i = 0; i < 100; ++i) {
    if (first_node) {
      printk_color(1, "clear_ele_pending_list(2): could not rename existing small file!! (%u)",
                   static_cast<unsigned>(i));
    } else {
      printk_color(1, "clear_ele_pending_list: could not rename existing small file!! (%u)", static_cast<unsigned>(i));
    }
    char16_t tag[6] = u"_b";
    dcfu_append_num(tag, i, 2);
    with_tag(name, tag, buf);
    if (ff_rename(from, buf) == 0) return 0;
  }
  return -1;
}

}  // namespace

int dcfu_pending_add(dcf_pending** head, uint32_t idx, uint64_t size) {
  if (!head) return -1;
  dcf_pending* last = nullptr;
  for (dcf_pending* n = *head; n; n = n->next) {
    if (n->idx == idx) {
      n->size += size;
      return 0;
    }
    last = n;
  }
  void* p = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, &p, MW_MPL_NO_RAW, sizeof(dcf_pending)) < 0) {
    printk("Fail to get mpl, size %x", static_cast<unsigned>(sizeof(dcf_pending)));
    return -1;
  }
  dcf_pending* n = static_cast<dcf_pending*>(p);
  *n = dcf_pending{last, idx, size, nullptr};
  if (last) {
    last->next = n;
  } else {
    *head = n;
  }
  return 0;
}

uint64_t check_pending_dcf_ele(dcf_pending** head, uint32_t idx) {
  if (!head) return 0;
  for (dcf_pending* n = *head; n; n = n->next) {
    if (n->idx != idx) continue;
    const uint64_t size = n->size;
    if (n->prev) {
      n->prev->next = n->next;
    } else {
      *head = n->next;
    }
    if (n->next) n->next->prev = n->prev;
    if (free_node(n) < 0) {
      printk("check_pending_dcf_ele: Cannot remove Node");
      return 0;
    }
    return size;
  }
  return 0;
}

int release_pending_list(dcf_pending** head) {
  if (!head) return -1;
  dcf_pending* n = *head;
  while (n && n->next) n = n->next;
  while (n) {
    dcf_pending* p = n->prev;
    if (free_node(n) < 0) {
      printk("release_pending_list: Cannot remove Node");
      return -1;
    }
    n = p;
  }
  *head = nullptr;
  return 0;
}

int clear_ele_pending_list(dcf_pending** head, dcfr* r, const char16_t* folder) {
  if (!head || !*head || !r || !folder) return 0;
  if (wstr_len(folder) > 60 - wstr_len(r->file_prefix) - static_cast<int>(r->fdig)) return 0;
  if (G_dcf->flags & DCF_F_STRICT_NEXT) return 0;
  FF_DTA* d = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, reinterpret_cast<void**>(&d), MW_MPL_NO_RAW, sizeof(FF_DTA)) < 0) {
    printk("Cannot get FF_DTA buffer!!");
    return -1;
  }
  char16_t* newname = G_dcf->search_pattern;
  dcf_pending* n = *head;
  while (n->next) n = n->next;
  int rc = 0;
  for (; n; n = n->prev) {
    char16_t pat[DCF_PATH];
    wstr_cpy(pat, folder);
    wstr_cat(pat, u"????");
    dcfu_append_num(pat, dcfu_idx_file(n->idx), 4);
    wstr_cat(pat, u".*");
    // Renaming changes the directory under the search: collect first.
    char16_t names[16][80];
    uint8_t ro[16];
    int count = 0;
    for (int s = ff_fsfirst(pat, 0x61, d); s == 0 && count < 16; s = ff_fsnext(d)) {
      const char16_t* nm = dcfu_dta_name(d);
      if (wstr_len(nm) > 70) continue;
      ro[count] = d->attr & 0x01;
      wstr_cpy(names[count++], nm);
    }
    for (int i = 0; i < count; ++i) {
      if (ro[i]) {
        char16_t p[DCF_PATH];
        wstr_cpy(p, folder);
        wstr_cat(p, names[i]);
        ff_chmod_path(p, 0x20);
      }
      if (rename_orphan(folder, names[i], newname, n->prev == nullptr) < 0) rc = -1;
    }
    if (n->next) {
      if (free_node(n->next) < 0) {
        printk("release_pending_list: Cannot remove Node");
        mw_mpl_rel(MW_POOL_GENERAL, d);
        return -1;
      }
      n->next = nullptr;
    }
    if (!n->prev) break;
  }
  if (mw_mpl_rel(MW_POOL_GENERAL, d) < 0) printk("Cannot release FF_DTA buffer!!");
  if (free_node(*head) < 0) {
    printk("clear_ele_pending_list: Cannot remove Node");
    return -1;
  }
  *head = nullptr;
  return rc;
}
