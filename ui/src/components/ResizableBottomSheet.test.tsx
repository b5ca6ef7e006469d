import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ResizableBottomSheet } from "./ResizableBottomSheet";

// jsdom has no pointer events; a mouse event with a pointer id is all the sheet reads.
class FakePointerEvent extends MouseEvent {
  readonly pointerId: number;
  constructor(type: string, init: PointerEventInit = {}) {
    super(type, init);
    this.pointerId = init.pointerId ?? 0;
  }
}

const captured = vi.fn();
beforeEach(() => {
  vi.stubGlobal("PointerEvent", FakePointerEvent);
  captured.mockReset();
  Object.assign(HTMLElement.prototype, { setPointerCapture: captured });
  Object.defineProperty(window, "innerHeight", { value: 1000, configurable: true });
});

afterEach(() => vi.unstubAllGlobals());

function sheet(open = true, onOpenChange = vi.fn()) {
  const view = render(
    <ResizableBottomSheet open={open} onOpenChange={onOpenChange} defaultHeight={65} minHeight={15} maxHeight={90}>
      <p>content</p>
    </ResizableBottomSheet>,
  );
  return { ...view, onOpenChange };
}

const panel = () => screen.getByRole("dialog");
const handle = () => screen.getByRole("separator", { name: "Resize" });
const drag = (from: number, to: number, pointerId = 1) => {
  fireEvent.pointerDown(handle(), { pointerId, button: 0, clientY: from });
  fireEvent.pointerMove(handle(), { pointerId, clientY: to });
};

describe("bottom sheet", () => {
  it("grows by the distance dragged upward, within its limits, with the resize cursor while dragging", () => {
    sheet();
    expect(panel().style.height).toBe("65vh");
    drag(500, 400);
    expect(captured).toHaveBeenCalledWith(1);
    expect(panel().style.height).toBe("75vh");
    expect(document.body.style.cursor).toBe("ns-resize");
    fireEvent.pointerMove(handle(), { pointerId: 1, clientY: 0 });
    expect(panel().style.height).toBe("90vh");
    fireEvent.pointerMove(handle(), { pointerId: 1, clientY: 1000 });
    expect(panel().style.height).toBe("15vh");
    fireEvent.pointerUp(handle(), { pointerId: 1, clientY: 1000 });
    expect(document.body.style.cursor).toBe("");
    fireEvent.pointerMove(handle(), { pointerId: 1, clientY: 0 });
    expect(panel().style.height).toBe("15vh");
  });

  it("ends the drag when the captured pointer is lost", () => {
    sheet();
    drag(500, 450);
    fireEvent.lostPointerCapture(handle(), { pointerId: 1 });
    fireEvent.pointerMove(handle(), { pointerId: 1, clientY: 0 });
    expect(panel().style.height).toBe("70vh");
  });

  it("keeps its height while mounted and closes on the close button and Escape", () => {
    const { rerender, onOpenChange } = sheet();
    drag(500, 300);
    fireEvent.pointerUp(handle(), { pointerId: 1 });
    const again = (open: boolean) =>
      rerender(
        <ResizableBottomSheet open={open} onOpenChange={onOpenChange} defaultHeight={65} minHeight={15} maxHeight={90}>
          <p>content</p>
        </ResizableBottomSheet>,
      );
    again(false);
    expect(screen.queryByText("content")).toBeNull();
    again(true);
    expect(panel().style.height).toBe("85vh");
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(onOpenChange.mock.calls).toEqual([[false], [false]]);
  });

  it("is resized from the keyboard on its handle, which Tab reaches", () => {
    sheet();
    expect(handle().tabIndex).toBe(0);
    const key = (name: string) => fireEvent.keyDown(handle(), { key: name });
    key("ArrowUp");
    expect(panel().style.height).toBe("70vh");
    expect(handle().getAttribute("aria-valuenow")).toBe("70");
    key("ArrowDown");
    key("ArrowDown");
    expect(panel().style.height).toBe("60vh");
    key("PageUp");
    expect(panel().style.height).toBe("80vh");
    key("End");
    expect(panel().style.height).toBe("90vh");
    key("ArrowUp");
    expect(panel().style.height).toBe("90vh");
    key("Home");
    expect(panel().style.height).toBe("15vh");
    expect(handle().getAttribute("aria-valuetext")).toBe("15% of the window height");
  });

  it("takes the focus when it opens, keeps Tab inside and gives the focus back when it closes", () => {
    const opener = document.createElement("button");
    opener.textContent = "Open";
    document.body.append(opener);
    opener.focus();
    const { rerender, onOpenChange } = sheet();
    expect(document.activeElement).toBe(panel());
    const last = screen.getByRole("button", { name: "Close" });
    last.focus();
    fireEvent.keyDown(last, { key: "Tab" });
    expect(document.activeElement).toBe(handle());
    fireEvent.keyDown(handle(), { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(last);
    rerender(
      <ResizableBottomSheet open={false} onOpenChange={onOpenChange} defaultHeight={65} minHeight={15} maxHeight={90}>
        <p>content</p>
      </ResizableBottomSheet>,
    );
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });
});
