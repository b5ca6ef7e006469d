import { useLayoutEffect, useRef, type RefObject } from "react";

// The WAI-ARIA dialog pattern for every modal of the page: focus moves in when it opens,
// Tab and Shift+Tab stay inside, Escape closes, and focus returns to the control that opened it
// when it closes. Only the topmost open modal answers keys.
const focusable = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled]):not([type='hidden'])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "[tabindex]:not([tabindex='-1'])",
].join(",");

export function focusableIn(container: HTMLElement): HTMLElement[] {
  return Array.from(container.querySelectorAll<HTMLElement>(focusable)).filter(
    (element) => !element.closest("[hidden], [inert]") && element.tabIndex >= 0,
  );
}

interface OpenModal {
  container: HTMLElement;
  opener: HTMLElement | null;
}

const openModals: OpenModal[] = [];

function isTop(modal: OpenModal): boolean {
  return openModals.at(-1) === modal;
}

// The control to return to: the focused element when the modal opened; when that sits inside a
// modal that closes at the same moment (a confirmation that opens the next dialog), that
// modal's own opener.
function returnTarget(active: Element | null): { opener: HTMLElement | null; fallback: HTMLElement | null } {
  const opener = active instanceof HTMLElement && active !== document.body ? active : null;
  const outer = opener ? openModals.find((modal) => modal.container.contains(opener)) : undefined;
  return { opener, fallback: outer?.opener ?? null };
}

export interface ModalFocusOptions {
  // Closes the modal; called on Escape. Leave out to keep the modal open on Escape.
  onEscape?: () => void;
  // Where focus goes when the modal opens: this element, else the first focusable one inside,
  // else the container itself (give it tabIndex -1). An element inside that already has focus
  // (autoFocus) keeps it.
  initialFocus?: RefObject<HTMLElement | null>;
}

export function useModalFocus(containerRef: RefObject<HTMLElement | null>, active: boolean, options: ModalFocusOptions = {}) {
  const optionsRef = useRef(options);
  optionsRef.current = options;
  // Read while rendering the opening, before any autoFocus inside moves the focus.
  const targetRef = useRef<ReturnType<typeof returnTarget> | null>(null);
  if (!active) targetRef.current = null;
  else if (targetRef.current === null && typeof document !== "undefined") targetRef.current = returnTarget(document.activeElement);

  useLayoutEffect(() => {
    const container = containerRef.current;
    if (!active || !container) return;
    const target = targetRef.current ?? { opener: null, fallback: null };
    const modal: OpenModal = { container, opener: target.opener };
    openModals.push(modal);

    if (!container.contains(document.activeElement)) {
      const first = optionsRef.current.initialFocus?.current ?? focusableIn(container)[0] ?? container;
      first.focus();
    }

    const onKeyDown = (event: KeyboardEvent) => {
      if (!isTop(modal) || event.defaultPrevented) return;
      if (event.key === "Escape") {
        const onEscape = optionsRef.current.onEscape;
        if (!onEscape) return;
        event.preventDefault();
        onEscape();
        return;
      }
      if (event.key !== "Tab") return;
      const items = focusableIn(container);
      const current = document.activeElement;
      if (items.length === 0) {
        event.preventDefault();
        container.focus();
        return;
      }
      const first = items[0]!;
      const last = items.at(-1)!;
      const outside = !container.contains(current);
      if (event.shiftKey && (outside || current === first || current === container)) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && (outside || current === last)) {
        event.preventDefault();
        first.focus();
      }
    };
    // Focus that lands behind the modal (a click on the page, a script) is brought back in.
    const onFocusIn = (event: FocusEvent) => {
      if (!isTop(modal) || !(event.target instanceof Node) || container.contains(event.target)) return;
      (focusableIn(container)[0] ?? container).focus();
    };
    document.addEventListener("keydown", onKeyDown);
    document.addEventListener("focusin", onFocusIn);
    return () => {
      document.removeEventListener("keydown", onKeyDown);
      document.removeEventListener("focusin", onFocusIn);
      const index = openModals.indexOf(modal);
      if (index >= 0) openModals.splice(index, 1);
      const focused = document.activeElement;
      // Only when focus is still ours to give back: inside the modal, or lost with it.
      if (focused && focused !== document.body && !container.contains(focused)) return;
      const back = [target.opener, target.fallback].find((element) => element?.isConnected);
      back?.focus();
    };
  }, [active, containerRef]);
}
