// An editor's history entry carries the id of its flow: going back or forward to it, or
// reloading it, opens that flow again, read anew.
export const editorRoute = (flowId) => ({ name: 'editor', state: { flowId } })

/** The flow of the router's current history entry, if it names one. */
export function entryFlowId(router) {
  const flowId = router.options.history.state?.flowId
  return typeof flowId === 'string' && flowId !== '' ? flowId : undefined
}
