import { useEffect, useRef, useState, type ReactNode } from "react";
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

// The three-dots menu of a card.
export function DropdownMenu({ label, entries }: { label: string; entries: MenuEntry[] }) {
  const [open, setOpen] = useState(false);
  const rootRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const close = (event: MouseEvent) => {
      if (!rootRef.current?.contains(event.target as Node)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => event.key === "Escape" && setOpen(false);
    document.addEventListener("mousedown", close);
    window.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", close);
      window.removeEventListener("keydown", onKey);
    };
  }, [open]);
  return (
    <div ref={rootRef} className="relative">
      <button type="button" aria-label={label} aria-haspopup="menu" aria-expanded={open}
        className="rounded p-1 text-gray-500 hover:bg-gray-100" onClick={() => setOpen((was) => !was)}>
        <DotsIcon />
      </button>
      {open && (
        <div role="menu" className="absolute right-0 z-40 mt-1 w-44 rounded-md border border-gray-200 bg-white py-1 shadow-lg">
          {entries.map((entry, index) =>
            entry === "separator" ? (
              <div key={`separator-${index}`} role="separator" className="my-1 h-px bg-gray-200" />
            ) : (
              <button key={entry.key} type="button" role="menuitem" disabled={entry.disabled}
                className={`flex w-full items-center gap-2 px-3 py-1.5 text-left text-sm hover:bg-gray-100 disabled:opacity-50 ${entry.className ?? ""}`}
                onClick={() => {
                  setOpen(false);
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
