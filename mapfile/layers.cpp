/*
 * Keeps the level table and three type tables drawing nodes from one shared pool; Find looks a
 * type up in its kind's table.
 */
#include "mapfile/layers.h"

CLayersConfig::CLayersConfig() : pool(100), tables{TTable(&pool), TTable(&pool), TTable(&pool)} {}

void CLayersConfig::ResetLayersConfig() {
  levels.Clear();
  for (TTable& t : tables) t.Clear();
}

const TLayerRange* CLayersConfig::Find(TLayerKind kind, uint32_t type) const {
  TTable::TNode* n = tables[kind].Find(type);
  return n ? &n->value.range : nullptr;
}
