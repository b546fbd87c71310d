import { createRouter, createWebHistory } from 'vue-router'
import HomeView from '../views/HomeView.vue'
import SessionsView from '../views/SessionsView.vue'
import SettingsView from '../views/SettingsView.vue'
import HelpView from '../views/HelpView.vue'

// The editor and the canvas library come in their own chunk, loaded when the editor first
// opens; the other pages are in the main script.
const EditorView = () => import('../views/EditorView.vue')

export const routes = [
  { path: '/', name: 'home', component: HomeView },
  { path: '/sessions', name: 'sessions', component: SessionsView },
  { path: '/editor', name: 'editor', component: EditorView },
  { path: '/settings', name: 'settings', component: SettingsView },
  { path: '/help', name: 'help', component: HelpView },
]

export function createAppRouter(history = createWebHistory('/')) {
  return createRouter({ history, routes })
}

export default createAppRouter()
