// DMF implementation registry, instance records and command routing.
#include "src/mwcore/mw_dmf.h"

#include <cstring>

#include "src/base/printk.h"
#include "src/mwcore/mw_registry.h"

char16_t mw_dmf_default_path[3] = {u'X', u':', 0};

namespace {

struct dmf_instance {
  uint16_t drive;
  uint32_t type;
  uint32_t impl;
};

dmf_instance instances[MW_DMF_INSTANCES];
uint32_t instance_count = 0;

constexpr uint16_t upper(uint32_t c) { return static_cast<uint16_t>((c >= 'a' && c <= 'z') ? c - 0x20 : c); }

// The root drive's letter, 0 when there is no root drive.
uint16_t root_letter() {
  int root = mw_get_root();
  return root < 0 ? 0 : static_cast<uint16_t>('A' + root);
}

const MW_DMF_OPS* impl_at(uint32_t impl) { return impl < MW_MAX_DMF ? mw_registry.dmf[impl] : nullptr; }

int call_impl(uint32_t impl, uint32_t code, mw_arg param) {
  const MW_DMF_OPS* t = impl_at(impl);
  if (t == nullptr || t->cmd == nullptr) return -1;
  return t->cmd(code, param);
}

int create_instance(const MW_DMF_CREATE* req, int* index) {
  int dummy = 0;
  if (index == nullptr) index = &dummy;
  if (req == nullptr) {
    *index = -1;
    return -1;
  }
  if (req->impl >= MW_MAX_DMF || impl_at(req->impl) == nullptr) {
    printk("Invalid DMF implementation -- %d", static_cast<int>(req->impl));
    *index = -1;
    return -1;
  }
  if (instance_count >= MW_DMF_INSTANCES) {
    printk("Too many MW dmf instance were created.");
    *index = -1;
    return -1;
  }
  if (req->impl == 1 && req->type != 2) {  // the AVCHD database serves movies only
    *index = -1;
    return -1;
  }
  // Type 3 records the four root types 0-3 of the drive at once.
  uint32_t needed = req->type == 3 ? 4 : 1;
  if (instance_count + needed > MW_DMF_INSTANCES) {
    printk("Too many MW dmf instance were created.");
    *index = -1;
    return -1;
  }
  *index = static_cast<int>(instance_count);
  for (uint32_t i = 0; i < needed; ++i) {
    instances[instance_count++] = {req->drive, needed == 4 ? i : req->type, req->impl};
  }
  const MW_DMF_OPS* t = impl_at(req->impl);
  if (t->create != nullptr) t->create(req);
  return 0;
}

int find_instance(mw_arg path_arg, mw_arg type) {
  auto* path = mw_ptr<char16_t>(path_arg);
  if (path == nullptr) return -1;
  if (path == mw_dmf_default_path) {
    int root = mw_get_root();
    if (root < 0) return root;
    path[0] = static_cast<char16_t>('A' + root);
  }
  for (uint32_t i = 0; i < instance_count; ++i) {
    if (upper(instances[i].drive) == upper(path[0]) && instances[i].type == type)
      return instances[i].impl < MW_MAX_DMF ? static_cast<int>(instances[i].impl) : -1;
  }
  return -1;
}

int set_or_get(bool set, mw_arg index, mw_arg words) {
  if (index >= instance_count) return -1;
  uint32_t impl = instances[index].impl;
  if (impl >= MW_MAX_DMF) {
    printk("MW didn't have such DMF implementation -- %d", static_cast<int>(impl));
    return -1;
  }
  const MW_DMF_OPS* t = impl_at(impl);
  const mw_arg* w = mw_ptr<const mw_arg>(words);
  if (t == nullptr || w == nullptr) return -1;
  if (set) return t->set != nullptr ? t->set(w[0], w[1]) : -1;
  return t->get != nullptr ? t->get(w[0], w[1]) : -1;
}

// Codes of the DCF implementation alone.
bool dcf_only(uint32_t code) {
  return code == DMF_DCF_SET_CFG || code == DMF_DCF_GET_CFG || code == DMF_DCF_SET_PREFIX_FILTER ||
         code == DMF_DCF_ENABLE_DATE_SORT || code == DMF_DCF_STATUS;
}

}  // namespace

int mw_dmf_register(const MW_DMF_OPS* table, int* id) {
  if (table == nullptr || table->init == nullptr || id == nullptr) return -1;
  if (*id >= static_cast<int>(MW_MAX_DMF) && *id != 0xff) {
    printk("mw_dmf_register: Invalid DMF id: %d", *id);
    return -1;
  }
  int r = table->init(id);
  if (r < 0) return r;
  if (*id < 0 || *id >= static_cast<int>(MW_MAX_DMF)) {
    // The implementation left no usable id: nothing can be stored.
    printk("mw_dmf_register: Invalid DMF id: %d", *id);
    return -1;
  }
  mw_registry.dmf[*id] = table;
  return r;
}

int mw_dmf_cmd(uint32_t code, mw_arg p1, mw_arg p2) {
  switch (code) {
    case MW_DMF_CMD_REGISTER: return mw_dmf_register(mw_ptr<const MW_DMF_OPS>(p1), mw_ptr<int>(p2));
    case MW_DMF_CMD_CREATE: return create_instance(mw_ptr<const MW_DMF_CREATE>(p1), mw_ptr<int>(p2));
    case MW_DMF_CMD_NONE: return 0;
    case MW_DMF_CMD_FIND: return find_instance(p1, p2);
    case MW_DMF_CMD_SET: return set_or_get(true, p1, p2);
    case MW_DMF_CMD_GET: return set_or_get(false, p1, p2);
    default: return mw_dmf_route(code, mw_ptr<const DMF_ID_PARAM>(p1), p2);
  }
}

int mw_dmf_route(uint32_t code, const DMF_ID_PARAM* handle, mw_arg param) {
  if (handle == nullptr) {
    printk("DMF COMMAND:: Invalid id_param!");
    return -1;
  }
  if (dcf_only(code)) {
    if (impl_at(0) == nullptr) {
      printk("@@@======== DCF instance does not exist ========");
      return -1;
    }
    return call_impl(0, code, param);
  }
  uint16_t root = root_letter();
  if (code == DMF_DCF_INIT_DRIVE || code == 0xbc001061) {
    if (root == 0) return -1;
    bool dcf = false, avchd = false;
    for (uint32_t i = 0; i < instance_count; ++i) {
      if (upper(instances[i].drive) != root) continue;
      if (instances[i].impl == 0 || instances[i].impl == 2) dcf = true;
      if (instances[i].impl == 1) avchd = true;
    }
    int r = -1;
    if (dcf) {
      if (impl_at(0) == nullptr) {
        printk("@@@======== DCF instance does not exist ========");
        return -1;
      }
      r = call_impl(0, code, param);
    }
    if (avchd) {
      if (impl_at(1) == nullptr) {
        printk("@@@======== AVCHD instance does not exist ========");
        return -1;
      }
      r = call_impl(1, code, param);
    }
    return r;
  }
  uint32_t type = handle->type & 0xffffu;
  if (root != 0) {
    mw_dmf_default_path[0] = root;
    for (uint32_t i = 0; i < instance_count; ++i) {
      if (upper(instances[i].drive) == root && instances[i].type == type)
        return call_impl(instances[i].impl, code, param);
    }
  }
  return type == 3 ? call_impl(0, code, param) : -1;
}

void mw_dmf_reset() {
  std::memset(instances, 0, sizeof instances);
  instance_count = 0;
  mw_dmf_default_path[0] = u'X';
}
