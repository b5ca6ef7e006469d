import { render, screen } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { StoreProvider } from "../store/store-context";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createAppStore } from "../store/app-store";
import { fakeClient } from "../test/fake-client";
import { renderWithStore } from "../test/render-with-store";
import { ConnectionScreen, type ConnectionScreenProps } from "./ConnectionScreen";

afterEach(() => vi.useRealTimers());

const show = (props: ConnectionScreenProps) => {
  renderWithStore(createAppStore(fakeClient()), <ConnectionScreen {...props} />);
  return document.body.textContent ?? "";
};

describe("connection screen", () => {
  it.each<[string, ConnectionScreenProps, string[], string[]]>([
    ["first contact", { retryCount: 0, maxRetries: 5, nextRetryIn: 0, lastError: null },
      ["Starting Corvane", "Connecting to orchestrator services...", "Please wait while services initialize", "Retry Now"], ["Attempt"]],
    ["one second to wait", { retryCount: 1, maxRetries: 5, nextRetryIn: 1, lastError: "Network error" },
      ["Attempt 1 of 5", "Retrying in 1 second...", "Last error: Network error", "Retrying..."], ["Retry Now"]],
    ["several seconds to wait", { retryCount: 3, maxRetries: 5, nextRetryIn: 4, lastError: "Network error" },
      ["Attempt 3 of 5", "Retrying in 4 seconds..."], []],
    ["given up", { retryCount: 5, maxRetries: 5, nextRetryIn: 0, lastError: "Network error" },
      ["Service Unavailable", "Unable to connect to Corvane services after multiple attempts", "Error details:", "Network error", "• No firewall blocking connections", "Try Again"], ["Attempt"]],
    ["initializing", { retryCount: 0, maxRetries: 5, nextRetryIn: 0, lastError: null, initializing: true },
      ["Initializing Corvane", "Loading default configuration...", "Setting up your workspace for the first time"], ["Starting Corvane"]],
  ])("%s", (_case, props, shown, absent) => {
    const text = show(props);
    for (const part of shown) expect(text).toContain(part);
    for (const part of absent) expect(text).not.toContain(part);
  });

  it("shows the store's countdown as it is, then the attempt, without flipping back to waiting", () => {
    const store = createAppStore(fakeClient());
    const at = (nextRetryIn: number) => (
      <StoreProvider store={store}>
        <MemoryRouter><ConnectionScreen retryCount={2} maxRetries={5} nextRetryIn={nextRetryIn} lastError={null} /></MemoryRouter>
      </StoreProvider>
    );
    const { rerender } = render(at(2));
    expect(screen.getByText("Retrying in 2 seconds...")).toBeTruthy();
    rerender(at(1));
    expect(screen.getByText("Retrying in 1 second...")).toBeTruthy();
    rerender(at(0));
    expect(screen.getByText("Connecting...")).toBeTruthy();
    expect(screen.queryByText("Please wait while services initialize")).toBeNull();
    expect(screen.getByRole<HTMLButtonElement>("button", { name: "Retrying..." }).disabled).toBe(true);
  });
});
