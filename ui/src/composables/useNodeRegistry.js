import { reactive } from 'vue'

// One registry for the whole interface: a prompt node registers its run operation, a source node
// its live text, so that a chain can start another node by id.
const registry = reactive(new Map())

export function useNodeRegistry() {
  return {
    registry,
    registerNode: (id, entry) => {
      registry.set(id, entry)
    },
    unregisterNode: (id) => {
      registry.delete(id)
    },
    getNode: (id) => registry.get(id),
    clearRegistry: () => registry.clear(),
  }
}
