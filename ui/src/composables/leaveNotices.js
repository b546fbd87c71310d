import { nextTick } from 'vue'
import { BEFORE_CLOSE_BOUND_MS } from '../host/beforeClose.js'
import { PAGE_ENDED_MS } from '../host/pageEnded.js'
import { messageOf } from '../utils/errorText.js'
import { useFlowStore } from './useFlowStore.js'
import { useToast } from './useToast.js'

export const SAVING_TEXT = 'Saving changes...'
export const NOT_SAVED_TEXT = 'Changes not saved yet, trying again: '

/** What a route change tells while it waits for the page's writes, and after (installBeforeClose). */
export function leaveNotices() {
  const { toast, showInfo, showError, hideToast } = useToast()
  const { writes } = useFlowStore()
  return {
    // Up for as long as the wait may last; taken down when it ends.
    saving: () => showInfo(SAVING_TEXT, BEFORE_CLOSE_BOUND_MS),
    saved() {
      if (toast.visible && toast.message === SAVING_TEXT) hideToast()
    },
    // A refused flow document is still owed as the next page appears; the retries go on there.
    async unsaved() {
      const failure = writes.lastFailure()
      if (failure === undefined) return
      // Once the hidden notice has been drawn, so that this message is shown anew.
      await nextTick()
      showError(NOT_SAVED_TEXT + messageOf(failure))
    },
    // What the page before this one left undone: the documents it still owed, sent again from
    // here, and the runs whose answers went with it; first, when the host says so, that its
    // process ended. One message, since one toast would hide the other.
    afterReload({ ended, interrupted = 0 } = {}) {
      const told = []
      if (ended) told.push(ended)
      const failure = writes.lastFailure()
      if (failure !== undefined) told.push(NOT_SAVED_TEXT + messageOf(failure))
      if (interrupted > 0) told.push(interruptedText(interrupted))
      if (told.length === 0) return
      const message = told.join('. ')
      // Also on the console, which the window writes out under automation.
      console.log('Left by the page before this one: ' + message)
      showError(message, Math.max(3000 * told.length, ended ? PAGE_ENDED_MS : 0))
    },
  }
}

/** "1 node's run was interrupted", "2 nodes' runs were interrupted". */
export const interruptedText = (count) =>
  count === 1 ? "1 node's run was interrupted" : `${count} nodes' runs were interrupted`
