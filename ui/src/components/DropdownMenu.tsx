import { useEffect, useId, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { DotsIcon } from "./icons";

export interface MenuItem {
  key: string;
  label: string;
  icon?: ReactNode;
  className?: string;
  disabled?: boolean;
  onSelect(): void;
}

export type MenuEntry = MenuItem | "separator";

type Focus = "first" | "last";

const menuItems = (menu: HTMLElement | null) =>
  Array.from(menu?.querySelectorAll<HTMLButtonElement>('[role="menuitem"]:not(:disabled)') ?? []);

// The three-dots menu of a card, after the WAI-ARIA menu button pattern: Enter, Space or
// Down opens it on its first item, Up on its last; Up and Down move (wrapping), Home and End jump;
// Escape closes it and Tab leaves it, and focus is back on the button.
export function DropdownMenu({ label, entries }: { label: string; entries: MenuEntry[] }) {
  const [open, setOpen] = useState(false);
  // The item that takes focus when the menu opens. Read only on opening: moving between items
  // afterwards is the keys' business.
  const focusOnOpen = useRef<Focus>("first");
  const rootRef = useRef<HTMLDivElement>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const menuId = useId();

  const openOn = (focus: Focus) => {
    focusOnOpen.current = focus;
    setOpen(true);
  };
  const close = (refocus: boolean) => {
    if (refocus) buttonRef.current?.focus();
    setOpen(false);
  };

  useEffect(() => {
    if (!open) return;
    const list = menuItems(menuRef.current);
    (focusOnOpen.current === "first" ? list[0] : list.at(-1))?.focus();
    const onPointer = (event: MouseEvent) => {
      if (!rootRef.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onPointer);
    return () => document.removeEventListener("mousedown", onPointer);
  }, [open]);

  const onButtonKey = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      openOn(event.key === "ArrowDown" ? "first" : "last");
    }
  };

  const onMenuKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const list = menuItems(menuRef.current);
    const index = list.indexOf(document.activeElement as HTMLButtonElement);
    const move = (to: number) => {
      event.preventDefault();
      list[(to + list.length) % list.length]?.focus();
    };
    switch (event.key) {
      case "ArrowDown":
        return move(index + 1);
      case "ArrowUp":
        return move(index < 0 ? -1 : index - 1);
      case "Home":
        return move(0);
      case "End":
        return move(-1);
      case "Escape":
        event.preventDefault();
        event.stopPropagation();
        return close(true);
      case "Tab":
        // Focus goes on from the button, as if the menu had not been opened.
        return close(true);
    }
  };

  return (
    <div ref={rootRef} className="relative">
      <button ref={buttonRef} type="button" aria-label={label} aria-haspopup="menu" aria-expanded={open}
        aria-controls={open ? menuId : undefined}
        className="rounded p-1 text-gray-500 hover:bg-gray-100" onKeyDown={onButtonKey}
        onClick={() => (open ? close(false) : openOn("first"))}>
        <DotsIcon />
      </button>
      {open && (
        <div ref={menuRef} id={menuId} role="menu" aria-label={label} onKeyDown={onMenuKey}
          className="absolute right-0 z-40 mt-1 w-44 rounded-md border border-gray-200 bg-white py-1 shadow-lg">
          {entries.map((entry, index) =>
            entry === "separator" ? (
              <div key={`separator-${index}`} role="separator" className="my-1 h-px bg-gray-200" />
            ) : (
              <button key={entry.key} type="button" role="menuitem" tabIndex={-1} disabled={entry.disabled}
                className={`flex w-full items-center gap-2 px-3 py-1.5 text-left text-sm outline-none hover:bg-gray-100 focus:bg-gray-100 disabled:opacity-50 ${entry.className ?? ""}`}
                onClick={() => {
                  // Back on the button first, so a dialog that the item opens returns focus there.
                  close(true);
                  entry.onSelect();
                }}>
                {entry.icon}
                {entry.label}
              </button>
            ),
          )}
        </div>
      )}
    </div>
  );
}
