// The stack of current domains and the cache of domains.
#include <cstdlib>
#include <cstring>

#include "kmf_state.h"

kmfDomain *current_domain;
kmfDomain *domain_cache;

namespace {

kmfDomain *new_node(const char *name, uint32_t flags) {
  auto *d = new kmfDomain{};
  d->flags = flags;
  d->name = strdup(name);
  return d;
}

// A borrowed node's table belongs to another node deeper in the stack, so freeing it here would
// leave that node with a dangling pointer.
void free_node(kmfDomain *d) {
  if (!(d->flags & (KMF_DOM_EMPTY | KMF_DOM_BORROWED))) free(d->table);
  free(d->name);
  delete d;
}

kmfDomain *on_stack(const char *name) {
  for (kmfDomain *d = current_domain; d; d = d->stack_next)
    if (strcmp(d->name, name) == 0) return d;
  return nullptr;
}

kmfDomain *in_cache(const char *name) {
  for (kmfDomain *d = domain_cache; d; d = d->cache_next)
    if (strcmp(d->name, name) == 0) return d;
  return nullptr;
}

// A node holding its own copy of the domain's table; nullptr with kmf_errno set.
kmfDomain *load_domain(const char *name) {
  kmfMsgFile *file = nullptr;
  int32_t offset = 0, size = 0;
  int r = kmf_find_token(name, &file, &offset, &size);
  // A result other than 0 or 1 leaves kmf_errno as it stands.
  if (r == 0) kmf_errno = KMF_ENOTFOUND;
  if (r != 1) return nullptr;
  std::vector<uint8_t> table;
  if (!kmf_read_table(file, offset, size, table)) return nullptr;
  kmfDomain *d = new_node(name, 0);
  d->file = file;
  d->size = size;
  // malloc(0) may return null, which the check below would take for lack of memory, so an empty
  // table still gets one byte.
  d->table = static_cast<uint8_t *>(malloc(table.size() ? table.size() : 1));
  if (!d->name || !d->table) {
    free_node(d);
    kmf_errno = KMF_ENOMEM;
    return nullptr;
  }
  if (!table.empty()) memcpy(d->table, table.data(), table.size());  // an empty table has no data
  return d;
}

void push(kmfDomain *d) {
  d->stack_next = current_domain;
  current_domain = d;
}

void add_to_cache(kmfDomain *d) {
  d->flags |= KMF_DOM_CACHED;
  d->cache_next = domain_cache;
  domain_cache = d;
}

}  // namespace

kmfDomain *kmf_known_domain(const char *name) {
  kmfDomain *d = on_stack(name);
  return d ? d : in_cache(name);
}

int kmf_push_domain(const char *name) {
  if (!name || !*name) {
    // An empty name takes a node too, so one pop undoes this push like the others.
    push(new_node("", KMF_DOM_EMPTY));
    return 0;
  }
  // A node has one stack_next, so pushing the same node twice would turn the list into a loop.
  // Pushing A twice makes a second node that shares the table and is popped first.
  if (kmfDomain *owner = on_stack(name)) {
    kmfDomain *d = new_node(name, KMF_DOM_BORROWED);
    d->file = owner->file;
    d->table = owner->table;
    d->size = owner->size;
    push(d);
    return 0;
  }
  if (kmfDomain *cached = in_cache(name)) {
    push(cached);
    return 0;
  }
  kmfDomain *d = load_domain(name);
  if (!d) return -1;
  push(d);
  return 0;
}

void kmf_pop_domain() {
  kmfDomain *d = current_domain;
  if (!d) return;
  current_domain = d->stack_next;
  d->stack_next = nullptr;
  // A cached node must outlive its time on the stack, since domain_cache still points to it.
  if (!(d->flags & KMF_DOM_CACHED)) free_node(d);
}

int kmf_fast_domain(const char *name) {
  if (!name || !*name) {
    kmf_errno = KMF_ENOTFOUND;
    return -1;
  }
  if (in_cache(name)) return 0;
  for (kmfDomain *d = current_domain; d; d = d->stack_next) {
    // The owner of the table goes into the cache, not a borrower, whose pointer would dangle once
    // the owner was freed. The flag set there keeps kmf_pop_domain from freeing it.
    if (strcmp(d->name, name) == 0 && !(d->flags & (KMF_DOM_BORROWED | KMF_DOM_EMPTY))) {
      add_to_cache(d);
      return 0;
    }
  }
  kmfDomain *d = load_domain(name);
  if (!d) return -1;
  add_to_cache(d);
  return 0;
}
