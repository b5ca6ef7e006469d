import { act, fireEvent, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ServiceInstance } from "../../api/types";
import { service } from "../../test/fake-client";
import { dashboardWith } from "../../test/dashboard-with";

// Counts the renders of each card through the one child every card renders.
const cardRenders = vi.hoisted(() => new Map<string, number>());
vi.mock("./ServiceInfoRows", async (importOriginal) => {
  const original = await importOriginal<typeof import("./ServiceInfoRows")>();
  return {
    ...original,
    ServiceInfoRows: (props: { service: ServiceInstance }) => {
      cardRenders.set(props.service.name, (cardRenders.get(props.service.name) ?? 0) + 1);
      return original.ServiceInfoRows(props);
    },
  };
});

beforeEach(() => {
  cardRenders.clear();
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});

const card = (name: string) =>
  [...document.querySelectorAll<HTMLElement>("[data-service]")].find((element) => element.dataset.service === name)!;
const openMenu = (name: string) => fireEvent.click(within(card(name)).getByRole("button", { name: /^Actions for/ }));
const menuItems = () => screen.getAllByRole("menuitem").map((item) => item.textContent);

describe("polling", () => {
  it("an unchanged poll renders no card again; a changed service renders only its own", async () => {
    const { client, store } = await dashboardWith([service("web"), service("db"), service("cache")]);
    const before = new Map(cardRenders);
    await act(() => store.getState().fetchServices(false));
    expect(cardRenders).toEqual(before);

    client.listServices.mockResolvedValueOnce({
      data: [service("web"), service("db", {}, { pid: 42 }), service("cache")],
      total: 3,
    });
    await act(() => store.getState().fetchServices(false));
    expect(cardRenders.get("db")).toBe((before.get("db") ?? 0) + 1);
    expect(cardRenders.get("web")).toBe(before.get("web"));
    expect(cardRenders.get("cache")).toBe(before.get("cache"));
  });
});

describe("service card", () => {
  it("shows engine texts as text, never as markup", async () => {
    const markup = '<img src=x onerror="window.hacked=1"><b>bold</b>';
    await dashboardWith([
      service(`a/b c${markup}`, { label: markup, description: markup }, { state: "Failed", error_message: `${markup}\nsecond line` }),
    ]);
    expect(document.querySelector("img, b")).toBeNull();
    expect(screen.getAllByText(markup, { exact: false }).length).toBeGreaterThan(0);
    fireEvent.click(screen.getByText("Show More"));
    expect(document.querySelector("img, b")).toBeNull();
    expect(screen.getByText(/second line/).textContent).toContain(`${markup}\nsecond line`);
  });

  it.each([
    ["Running", ["Stop", "Restart", "Check Health", "View Logs", "View JSON"]],
    ["Stopped", ["Start", "View Logs", "View JSON"]],
    ["Failed", ["Start", "View Logs", "View JSON"]],
    ["Downloading", ["View Logs", "View JSON"]],
  ])("a %s service offers %j", async (state, items) => {
    await dashboardWith([service("web", {}, { state })]);
    openMenu("web");
    expect(menuItems()).toEqual(items);
  });

  it.each([
    [0, 5, null],
    [2, undefined, "Restarts:2"],
    [2, 5, "Restarts:2/5"],
  ])("restart count %i with attempts %s shows %s", async (count, attempts, text) => {
    await dashboardWith([service("web", { restart: attempts === undefined ? undefined : { attempts } }, { restart: { count } })]);
    const row = within(card("web")).queryByText("Restarts:")?.parentElement;
    expect(row?.textContent ?? null).toBe(text);
  });

  it("asks before stopping, sends the encoded name, and runs one action at a time", async () => {
    const { client } = await dashboardWith([service("a/b c", { label: "ABC" })]);
    let finish: () => void = () => undefined;
    client.stopService.mockImplementationOnce(() => new Promise<undefined>((resolve) => (finish = () => resolve(undefined))));
    openMenu("a/b c");
    fireEvent.click(screen.getByRole("menuitem", { name: "Stop" }));
    expect(screen.getByRole("alertdialog").textContent).toContain("Stop ABC?");
    fireEvent.click(screen.getByRole("button", { name: "Stop Service" }));
    expect(client.stopService).toHaveBeenCalledWith("a/b c");

    openMenu("a/b c");
    expect(screen.getAllByRole("menuitem").every((item) => (item as HTMLButtonElement).disabled)).toBe(true);
    await act(async () => finish());
    expect((screen.getByRole("menuitem", { name: "Restart" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("a static service is a link only when the LAN address is known", async () => {
    const { store } = await dashboardWith([service("site", { type: "static", port: 8080, label: "Site" })]);
    expect(within(card("site")).getByRole("button", { name: "Site" }).title).toBe("Click to access Site");
    act(() => store.setState({ orchestratorStatus: { status: "running", host: { lan_ip: null } } }));
    expect(within(card("site")).queryByRole("button", { name: "Site" })).toBeNull();
  });
});
