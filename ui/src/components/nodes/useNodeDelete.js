import { useVueFlow } from '@vue-flow/core'

// Removes a node through the canvas, its edges first, so that the page hears of (and saves)
// every removal; then hands the canvas its own nodes and edges again.
export function useNodeDelete(id) {
  const { edges, nodes, removeEdges, removeNodes, setNodes, setEdges } = useVueFlow()
  return function deleteNode() {
    const connected = edges.value.filter((edge) => edge.source === id || edge.target === id)
    if (connected.length) removeEdges(connected)
    removeNodes([id], false)
    setNodes([...nodes.value])
    setEdges([...edges.value])
  }
}
