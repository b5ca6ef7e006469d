import { screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import DashboardRoute from "../pages/dashboard/DashboardRoute";
import { createAppStore } from "../store/app-store";
import { fakeClient, service } from "../test/fake-client";
import { renderWithStore } from "../test/render-with-store";
import { ErrorBoundary } from "./ErrorBoundary";
import { InvalidAnswerGuard } from "./InvalidAnswerGuard";

describe("an answer of the wrong shape", () => {
  it.each([
    ["a list without data", { services: [] }],
    ["a service without status", { data: [{ name: "web", type: "binary" }], total: 1 }],
    ["a state that is not text", { data: [{ ...service("web"), status: { state: 3 } }], total: 1 }],
    ["no JSON object at all", null],
  ])("%s shows the error boundary", async (_case, answer) => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    vi.spyOn(console, "log").mockImplementation(() => undefined);
    const client = fakeClient([service("web")]);
    const store = createAppStore(client);
    await store.getState().initialize();
    store.getState().cleanup();
    client.listServices.mockResolvedValue(answer as never);
    await store.getState().fetchServices(false);
    renderWithStore(
      store,
      <ErrorBoundary>
        <InvalidAnswerGuard>
          <DashboardRoute />
        </InvalidAnswerGuard>
      </ErrorBoundary>,
    );
    expect(screen.getByText("Application Error")).toBeTruthy();
    expect(screen.getByText(/Unexpected answer from GET \/api\/services/)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Try Again" })).toBeTruthy();
  });
});
