import { act, fireEvent, screen } from "@testing-library/react";
import { useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { CloudApi, Organization } from "../../api/cloud-types";
import { createAppStore } from "../../store/app-store";
import { fakeClient } from "../../test/fake-client";
import { renderWithStore } from "../../test/render-with-store";
import { SyncSetupDialog } from "./SyncSetupDialog";

const toasts = vi.hoisted(() => ({ error: vi.fn(), success: vi.fn() }));
vi.mock("sonner", () => ({ toast: toasts }));

const acme: Organization = { id: "o1", name: "Acme", type: "clinic" };

function cloudWith(organizations: Organization[]): CloudApi {
  return {
    signIn: vi.fn(async () => ({ user: { id: "u1", email: "a@b.c", name: "A" }, token: "tok" })),
    listOrganizations: vi.fn(async () => organizations),
    createSyncClient: vi.fn(),
  };
}

function Harness({ cloud }: { cloud: CloudApi }) {
  const [open, setOpen] = useState(true);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>open</button>
      <SyncSetupDialog open={open} onClose={() => setOpen(false)} cloudFor={() => cloud}
        defaultApiServer="https://api.cloud.example.com" encryptionKey="" />
    </>
  );
}

const field = (label: RegExp) => screen.getByLabelText(label) as HTMLInputElement;

function signIn() {
  fireEvent.change(field(/^Email/), { target: { value: " a@b.c " } });
  fireEvent.change(field(/^Password/), { target: { value: "secret" } });
  fireEvent.click(screen.getByRole("button", { name: "Sign In" }));
}

beforeEach(() => {
  toasts.error.mockClear();
});

describe("the sync set-up dialog", () => {
  it("starts again from the sign-in step with default servers after every close", async () => {
    const cloud = cloudWith([acme]);
    renderWithStore(createAppStore(fakeClient()), <Harness cloud={cloud} />);
    fireEvent.click(screen.getByRole("button", { name: "Advanced" }));
    fireEvent.change(field(/^API Server/), { target: { value: "https://api.other.example.org" } });
    expect(field(/^Sync Server/).value).toBe("https://sync.other.example.org");
    signIn();
    await screen.findByText("Select Organization");
    expect(cloud.signIn).toHaveBeenCalledWith("a@b.c", "secret");
    // The only organisation is preselected.
    expect(screen.getByRole("button", { name: /Acme/ }).getAttribute("aria-pressed")).toBe("true");
    expect((screen.getByRole("button", { name: "Continue" }) as HTMLButtonElement).disabled).toBe(false);

    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "open" }));
    expect(screen.getByText("Sign In", { selector: "h2" })).toBeTruthy();
    expect(field(/^Email/).value).toBe("");
    expect(field(/^Password/).value).toBe("");
    fireEvent.click(screen.getByRole("button", { name: "Advanced" }));
    expect(field(/^API Server/).value).toBe("https://api.cloud.example.com");
    expect(field(/^Sync Server/).value).toBe("https://sync.cloud.example.com");
  });

  it("an edited sync server is overwritten by the next change of the API server", () => {
    renderWithStore(createAppStore(fakeClient()), <Harness cloud={cloudWith([])} />);
    fireEvent.click(screen.getByRole("button", { name: "Advanced" }));
    fireEvent.change(field(/^Sync Server/), { target: { value: "https://my-sync.example.net" } });
    fireEvent.change(field(/^API Server/), { target: { value: "https://example.com" } });
    expect(field(/^Sync Server/).value).toBe("https://sync.example.com");
  });

  it("stays on sign-in with an alert but no toast when the account has no organisation", async () => {
    renderWithStore(createAppStore(fakeClient()), <Harness cloud={cloudWith([])} />);
    signIn();
    await screen.findByText("No organizations found for this account");
    expect(screen.getByRole("alert").textContent).toContain("Login Failed");
    expect(screen.getByText("Sign In", { selector: "h2" })).toBeTruthy();
    expect(toasts.error).not.toHaveBeenCalled();
  });

  it("shows field messages and sends nothing while the form is invalid", () => {
    const cloud = cloudWith([acme]);
    renderWithStore(createAppStore(fakeClient()), <Harness cloud={cloud} />);
    fireEvent.change(field(/^Email/), { target: { value: "not-an-address" } });
    fireEvent.click(screen.getByRole("button", { name: "Sign In" }));
    expect(screen.getByText("Please enter a valid email address")).toBeTruthy();
    expect(screen.getByText("Password is required")).toBeTruthy();
    fireEvent.change(field(/^Email/), { target: { value: "a@b.c" } });
    expect(screen.queryByText("Please enter a valid email address")).toBeNull();
    expect(cloud.signIn).not.toHaveBeenCalled();
  });
});

describe("sign-in refusals before anything is sent", () => {
  function Refusing({ cloud, apiServer }: { cloud: CloudApi; apiServer: string }) {
    return <SyncSetupDialog open onClose={() => undefined} cloudFor={() => cloud} defaultApiServer={apiServer} encryptionKey="" />;
  }

  it.each([
    ["no API server", "", "Enter the API server under Advanced"],
    ["an http address at an IP", "http://127.0.0.1:8300", "http://127.0.0.1:8300 cannot be reached: the page's security policy allows https addresses and http://localhost only."],
  ])("%s: the sign-in is refused with its reason and the API server field is shown", async (_case, apiServer, reason) => {
    const cloud = cloudWith([acme]);
    renderWithStore(createAppStore(fakeClient()), <Refusing cloud={cloud} apiServer={apiServer} />);
    await act(async () => signIn());
    expect(cloud.signIn).not.toHaveBeenCalled();
    expect(screen.getByRole("alert").textContent).toContain(reason);
    expect(screen.getByRole("alert").textContent).toContain("Login Failed");
    const api = field(/^API Server/);
    expect(document.activeElement).toBe(api);
    expect(api.getAttribute("aria-invalid")).toBe("true");
    // Corrected, it goes through.
    fireEvent.change(api, { target: { value: "https://api.cloud.example.com" } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Sign In" })));
    expect(cloud.signIn).toHaveBeenCalledWith("a@b.c", "secret");
  });
});
