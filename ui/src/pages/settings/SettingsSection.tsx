import type { ReactNode } from "react";

export interface SettingsSectionProps {
  icon: ReactNode;
  title: string;
  description: string;
  // The danger zone's border and title take the destructive colour.
  destructive?: boolean;
  children: ReactNode;
}

// A titled card of the settings page.
export function SettingsSection({ icon, title, description, destructive = false, children }: SettingsSectionProps) {
  const border = destructive ? "gap-6 border-red-200" : "gap-4 border-gray-200";
  return (
    <section className={`flex flex-col rounded-lg border bg-white p-6 ${border}`}>
      <div>
        <h2 className={`flex items-center gap-2 text-lg font-semibold${destructive ? " text-red-700" : ""}`}>
          {icon}
          {title}
        </h2>
        <p className="text-sm text-gray-500">{description}</p>
      </div>
      {children}
    </section>
  );
}
