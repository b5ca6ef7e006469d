import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { ApiClient } from "./api/api-client";
import { apiBaseFor, isInsideShell, shellMarker } from "./api/api-base";
import { App } from "./App";
import { createAppStore } from "./store/app-store";
import "./index.css";

window.addEventListener("unhandledrejection", (event) => console.error("[Global] Unhandled Promise rejection:", event.reason));
window.addEventListener("error", (event) => console.error("[Global] Unhandled error:", event.error ?? event.message));

const root = document.getElementById("root");
if (!root) {
  console.error("[Fatal] Root element not found!");
  const message = document.createElement("div");
  message.style.cssText = "display:flex;align-items:center;justify-content:center;height:100vh";
  message.textContent = "Failed to initialize application. Please reload.";
  document.body.replaceChildren(message);
} else {
  const apiBase = apiBaseFor(shellMarker());
  const fetchImpl: typeof fetch = (input, init) => globalThis.fetch(input, init);
  const store = createAppStore(new ApiClient(apiBase, fetchImpl));
  createRoot(root).render(
    <StrictMode>
      <App store={store} apiBase={apiBase} insideShell={isInsideShell()} fetchImpl={fetchImpl} />
    </StrictMode>,
  );
}
